// The caller's link: the descriptors the caller's bytes come and go on.
//
// Two kinds: standard input/output as the BBS handed them over (a pseudo-terminal, a
// socket or a pipe), or a DEVICE the program opens itself (a serial port or a
// pseudo-terminal, opened with O_NOCTTY). For the run every descriptor is made
// non-blocking and every terminal among them is put in raw mode, through one terminal
// guard (door/terminal_guard.h); LinkRestore puts back exactly what was found (file
// status flags are shared with the BBS's own handle), except that HUPCL is cleared on a
// DEVICE so that leaving never drops DTR under the caller. A DEVICE's line (8N1, the
// speed, and the exact speed put back through termios2) is the link's own, on top of the
// guard (door/line_settings.h). A fault signal puts back the modes (classic termios) and
// the flags the guard noted when the process dies.
//
// Carrier loss in all its forms (end of file, a failed read, POLLHUP or POLLERR with no
// input left, DCD dropping on a device that reports it) sets `carrier_lost`; a write the
// caller does not take (an error, or a stalled caller) sets `send_failed`. Neither is
// ever an error report. The link only notes them; the door kit decides what ends when.
//
// A caller is stalled when output has waited unsent through the whole of the last
// `write_stall_ms` and the link took fewer than kStallMinBytes in that time (see
// door/write_progress.h). The link's bounds (the stall, the drain, the probe) guard
// against a caller that never answers, so they run on the real clock (MonotonicClockMs)
// even where a test moves the run's.
//
// Bytes read from the caller wait in `input`, in order, until the kit takes them; it is
// bounded, and nothing more is read while it is full.
//
// Bytes for the caller go the other way through one queue and one flush: LinkQueue is
// the entry of the write path and only appends to `pending`; LinkFlush sends all of it,
// in one write when the caller takes it whole. The kit flushes before every wait and at
// the end, so a screen leaves in one write (one TCP segment, one wake-up of the BBS);
// output that can no longer be sent is dropped, never kept for later.
//
// Once the run's end has begun (LinkBeginEnd) the caller can no longer hold anything
// up: the link reads only to notice a hang-up (keys still come, requests are no longer
// answered), LinkFlush sends what the caller takes without waiting, and LinkDrain gives
// the rest at most its bound and drops what is left then.
//
// Between the descriptors and the caller's bytes sits the link's transport
// (door/transport.h): the raw link, or telnet (a TCP socket unless the configuration
// says otherwise, or any link it names one). Every byte read goes through its filter
// before it joins `input`, and every byte queued for the caller through its encoding, so
// nothing above the link ever sees what the transport adds. What the transport sends of
// its own (telnet's opening offer, then its answers) waits in the transport, bounded
// there; it goes out first with the link's first write, and after that ahead of all
// else whenever the link takes it: after a read, when a wait finds the link writable,
// and at the head of every flush; nothing waits on a caller to take it. The link treats
// every transport alike.
//
// After the RIP probe the input also runs through the RIP answer filter
// (door/rip_reply.h), after the transport's filter; the link's part of a wait includes the
// moment a byte held there is due, so the hold ends through the kit's wait.
//
// A TCP socket gets TCP_NODELAY and keepalive for the run (door/tcp_socket.h: a caller
// whose network vanished is a lost carrier within about two minutes); its options are
// put back at the end like the file status flags, since the BBS keeps the socket.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/event_loop.h"
#include "door/line_settings.h"
#include "door/owned_fd.h"
#include "door/rip_reply.h"
#include "door/tcp_socket.h"
#include "door/terminal_guard.h"
#include "door/transport.h"
#include "hostio/monotonic_clock.h"

constexpr size_t kLinkInputMax = 4096;
// Output waiting beyond this is sent without waiting for the next wait.
constexpr size_t kLinkPendingMax = 4096;
constexpr int kLinkWriteStallMs = 60000;
constexpr int kLinkDrainMs = 5000;
constexpr int kRipProbeMs = 500;

struct Link {
  bool opened = false;
  int in_fd = -1;
  int out_fd = -1;
  // What was found, put back by LinkRestore. Before the device: a link replaced or
  // destroyed unrestored puts its modes back (HUPCL cleared) before the device closes.
  TerminalGuard found;
  LinkSpeedFound speed_found;
  OwnedFd device;                // a DEVICE: closed at the end, HUPCL cleared first
  // True when the link is a terminal whose line settings took (the FOSSIL warning
  // is shown when they did not).
  bool line_settings_applied = false;
  bool watch_dcd = false;
  bool carrier_lost = false;
  bool send_failed = false;
  bool ending = false;  // LinkBeginEnd: the run's end has begun
  bool wrote = false;   // the first write (which carries what the transport sends first)
  std::string input;
  std::string pending;  // queued for the caller, encoded, not yet written
  std::unique_ptr<Transport> transport = MakeRawTransport();  // chosen when opened
  RipReplyFilter rip;
  TcpOptions tcp;  // a TCP socket's options as found, put back by LinkRestore
  int write_stall_ms = kLinkWriteStallMs;

  Link() = default;
  Link(Link&&) = default;
  Link& operator=(Link&&) = default;
  ~Link() { found.PutBack(); }
};

struct LinkOptions {
  // A DEVICE's speed in bits per second; 0 or negative leaves it as found.
  int32_t speed = 0;
  // XFOSSIL: the whole c_cflag (speed and framing) is left as found and only the
  // buffers are flushed.
  bool keep_line = false;
  // TELNET ON / OFF; unset: telnet on a TCP stream socket only.
  std::optional<bool> telnet;
};

// How the link waits, when a write must wait for room, the drain for the kernel's queue
// or the RIP probe for its answer: through the run's one wait, which serves the link's
// own part (LinkAddToWait) and everything else the run serves meanwhile. `wait` is one
// pass: until write_fd (>= 0) takes output, the link's input or a hang-up, a signal, the
// run's own deadlines, or until_ms on the link's bound clock (MonotonicClockMs; -1:
// none). `stop_waiting` is asked before each wait of a write; true abandons the rest.
// Without `wait` (the link's own tests) a pass waits on write_fd and the bound alone, and
// then looks at the link.
struct LinkWaiter {
  void* context = nullptr;  // handed to both
  void (*wait)(void* context, int write_fd, int64_t until_ms) = nullptr;
  bool (*stop_waiting)(void* context) = nullptr;
};

// Standard input/output (or any two descriptors a test gives). They may be one and the
// same terminal or socket.
void LinkOpenStdio(Link& link, int in_fd, int out_fd, const LinkOptions& options);
// Opens the path, which must be a terminal; false (errno set, ENOTTY for anything else)
// when it cannot be opened.
bool LinkOpenDevice(Link& link, const std::string& path, const LinkOptions& options);

// The end has begun: no more answers from the transport (those waiting are dropped, but
// for the rest of one already half sent), and no write waits on the caller any more.
void LinkBeginEnd(Link& link);
// Sends what is still pending and waits until the kernel's queue for the caller is
// empty (TIOCOUTQ, SIOCOUTQ; on a TCP connection the bytes not yet sent, SIOCOUTQNSD),
// all within bound_ms; what is left then is dropped. Does nothing for a link that is
// gone; a link with no such queue is not waited on once its bytes are written.
void LinkDrain(Link& link, int bound_ms = kLinkDrainMs, const LinkWaiter& waiter = {});
// Terminal modes (TCSANOW) and file status flags as found; closes a DEVICE.
void LinkRestore(Link& link);

// The link's part of a wait (door/event_loop.h): its descriptors, for input while there
// is room for it and for room to send the transport's answers waiting, with the handlers that
// read what came, note hang-ups and send waiting answers; and the moment a held RIP byte
// is due, whose handler ends the hold. Registered afresh for each wait, since what the
// link wants changes with what it holds.
void LinkAddToWait(Link& link, EventLoop& loop);
// One pass of the link's wait, as LinkWaiter describes it: the run's wait, or without one
// a wait on write_fd (else on the link's input while it has room) and until_ms alone,
// then LinkLookNow.
void LinkWaitOnce(Link& link, const LinkWaiter& waiter, int write_fd, int64_t until_ms);
// Milliseconds until a held RIP byte is due (the deadline LinkAddToWait registers); -1
// when nothing is held.
int64_t LinkWaitMs(const Link& link);
// The look before a write and on every pass of a key wait: reads what is waiting, sends
// the transport's answers the link takes, ends a RIP hold that is due, and notes
// hang-ups and a dropped DCD (carrier_lost), without waiting. Its poll lets pending
// ending signals in, so SignalsSeen is current after it.
void LinkLookNow(Link& link);

// The entry of the write path: the bytes join the output waiting for the caller, as the
// transport encodes them.
void LinkQueue(Link& link, std::string_view bytes);

enum class LinkWriteResult { kSent, kFailed, kInterrupted };
// Writes the waiting answers and all that is pending, waiting for the caller as long as
// it is not stalled; a stop abandons the rest (kInterrupted). Whatever the result,
// nothing is left pending: what failed or was abandoned is dropped. Once the end has
// begun it never waits: what the caller does not take at once stays for LinkDrain.
LinkWriteResult LinkFlush(Link& link, const LinkWaiter& waiter = {});
// LinkQueue, then LinkFlush.
LinkWriteResult LinkWrite(Link& link, std::string_view bytes, const LinkWaiter& waiter = {});

// Sends what is pending and ESC [ ! in one write (what the transport sends first ahead
// of them) and starts the RIP answer filter. Waits at most timeout_ms for the answer, and
// past that only while bytes that could be one are held. Returns true when an answer
// was taken off the input; one that comes later is still taken off, by the filter.
bool LinkProbeRip(Link& link, int timeout_ms = kRipProbeMs, const LinkWaiter& waiter = {});
