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
// guard. A fault signal puts back the modes (classic termios) and the flags the guard
// noted when the process dies.
//
// Carrier loss in all its forms (end of file, a failed read, POLLHUP or POLLERR with no
// input left, DCD dropping on a device that reports it) sets `carrier_lost`; a write the
// caller does not take (an error, or a stalled caller) sets `send_failed`. Neither is
// ever an error report. The link only notes them; the door kit decides what ends when.
//
// A caller is stalled when output has waited unsent through the whole of the last
// `write_stall_ms` and the link took fewer than kStallMinBytes in that time (see
// door/write_progress.h).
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
// A telnet link (a TCP socket unless the configuration says otherwise, or any link it
// names one) runs every byte read through the telnet filter before it joins `input`, and
// every byte queued for the caller through TelnetEscape, so nothing above the link ever
// sees a telnet command. The filter's answers wait in its bounded `replies` and go out
// ahead of all else whenever the link takes them: after a read, when a wait finds the
// link writable, and at the head of every flush; nothing waits on a caller to take them.
//
// After the RIP probe the input also runs through the RIP answer filter
// (door/rip_reply.h), after the telnet filter; LinkWaitMs tells the kit when a byte
// held there is due, so the hold ends through the kit's wait. A TCP socket gets TCP_NODELAY and keepalive for the run (a
// caller whose network vanished is a lost carrier within about two minutes); its options
// are put back at the end like the file status flags, since the BBS keeps the socket.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "door/owned_fd.h"
#include "door/rip_reply.h"
#include "door/telnet.h"
#include "door/terminal_guard.h"

constexpr size_t kLinkInputMax = 4096;
// Output waiting beyond this is sent without waiting for the next wait.
constexpr size_t kLinkPendingMax = 4096;
constexpr int kLinkWriteStallMs = 60000;
constexpr int kLinkDrainMs = 5000;
constexpr int kRipProbeMs = 500;

// The kernel's struct termios2 (generic layout): termios with the line speeds as plain
// numbers, so that speeds classic termios lacks (14400, 28800, 33600) can be set and put
// back.
struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};

// A DEVICE whose speed the link sets: its modes as found, with the exact speeds, put
// back on top of the guard's classic termios (which cannot name every speed).
struct LinkSpeedFound {
  int fd = -1;
  bool saved = false;
  KernelTermios2 modes = {};
};

// A TCP socket's options as found, put back by LinkRestore.
struct LinkTcpOptions {
  bool saved = false;
  int no_delay = 0, keepalive = 0, keep_idle = 0, keep_interval = 0, keep_count = 0;
  unsigned user_timeout = 0;
};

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
  bool wrote = false;   // the first write (the opening offer's) has been made
  std::string input;
  std::string pending;  // queued for the caller, not yet written
  bool telnet = false;
  TelnetState telnet_state;
  RipReplyFilter rip;
  LinkTcpOptions tcp;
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

// True when fd is a TCP stream socket (IPv4 or IPv6), as inetd hands a caller over.
bool IsTcpSocket(int fd);

// Standard input/output (or any two descriptors a test gives). They may be one and the
// same terminal or socket.
void LinkOpenStdio(Link& link, int in_fd, int out_fd, const LinkOptions& options);
// Opens the path, which must be a terminal; false (errno set, ENOTTY for anything else)
// when it cannot be opened.
bool LinkOpenDevice(Link& link, const std::string& path, const LinkOptions& options);

// The end has begun: no more answers (those waiting are dropped, but for the rest of
// one already half sent), and no write waits on the caller any more.
void LinkBeginEnd(Link& link);
// Sends what is still pending and waits until the kernel's queue for the caller is
// empty (TIOCOUTQ, SIOCOUTQ; on a TCP connection the bytes not yet sent, SIOCOUTQNSD),
// all within bound_ms; what is left then is dropped. Does nothing for a link that is
// gone; a link with no such queue is not waited on once its bytes are written.
void LinkDrain(Link& link, int bound_ms = kLinkDrainMs);
// Terminal modes (TCSANOW) and file status flags as found; closes a DEVICE.
void LinkRestore(Link& link);

// The descriptors to wait on for input and hang-ups (one or two), and for room to send
// the telnet answers waiting; returns the count.
int LinkPollFds(const Link& link, pollfd* fds);
// Takes in what a wait on LinkPollFds reported (also after a wait that timed out): reads
// what is waiting, notes hang-ups, sends waiting answers, ends a RIP hold that is due.
void LinkNoteEvents(Link& link, const pollfd* fds, int count);
// Milliseconds until the link wants LinkNoteEvents again though nothing happens (a held
// RIP byte is due); -1 when it does not.
int64_t LinkWaitMs(const Link& link);
// The test before a write and on every pass of a key wait: reads what is waiting,
// looks for hang-ups and DCD. True while the caller is there. Its poll lets pending
// ending signals in, so SignalsSeen is current after it.
bool LinkCarrierPresent(Link& link);

// The entry of the write path: the bytes join the output waiting for the caller.
void LinkQueue(Link& link, std::string_view bytes);

// What a write that has to wait asks of the kit. stop_waiting is asked before every
// wait; true abandons the rest. wake_within_ms bounds each wait (-1: no bound), so the kit's
// own checks, the time limit among them, fall due during a write as during a key wait.
struct LinkWaitHooks {
  bool (*stop_waiting)() = nullptr;
  int64_t (*wake_within_ms)() = nullptr;
};

enum class LinkWriteResult { kSent, kFailed, kInterrupted };
// Writes the waiting answers and all that is pending, waiting for the caller as long as
// it is not stalled; a stop abandons the rest (kInterrupted). Whatever the result,
// nothing is left pending: what failed or was abandoned is dropped. Once the end has
// begun it never waits: what the caller does not take at once stays for LinkDrain.
LinkWriteResult LinkFlush(Link& link, LinkWaitHooks hooks = {});
// LinkQueue, then LinkFlush.
LinkWriteResult LinkWrite(Link& link, std::string_view bytes, LinkWaitHooks hooks = {});

// Sends what is pending and ESC [ ! in one write (a telnet link's opening offer with
// them) and starts the RIP answer filter. Waits at most timeout_ms for the answer, and
// past that only while bytes that could be one are held. Returns true when an answer
// was taken off the input; one that comes later is still taken off, by the filter.
bool LinkProbeRip(Link& link, int timeout_ms = kRipProbeMs, LinkWaitHooks hooks = {});

// The output speed of a terminal in bits per second, -1 when it cannot be read.
int64_t LineSpeed(int fd);
