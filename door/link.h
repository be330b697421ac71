// The caller's link: the ports the caller's bytes come and go on (door/byte_port.h).
//
// Two kinds of descriptors: standard input/output as the BBS handed them over (a
// pseudo-terminal, a socket or a pipe), or a DEVICE the program opens itself (a serial
// port or a pseudo-terminal, opened with O_NOCTTY). Every read and write goes through a
// port; a link on ports without descriptors (a test's scripted caller) is a link like a
// socket's, with no line settings, no DCD and no kernel queue to drain. For the run every descriptor is made
// non-blocking and every terminal among them is put in raw mode, through one terminal
// guard (door/terminal_guard.h); Link::Restore puts back exactly what was found (file
// status flags are shared with the BBS's own handle), except that HUPCL is cleared on a
// DEVICE so that leaving never drops DTR under the caller. A DEVICE's line (8N1, the
// speed, and the exact speed put back through termios2) is the link's own, on top of the
// guard (door/line_settings.h). A fault signal puts back the modes (classic termios) and
// the flags the guard noted when the process dies.
//
// Carrier loss in all its forms (end of file, a failed read, a hang-up or an error with no
// input left, DCD dropping on a device that reports it) sets carrier_lost(); a write the
// caller does not take (an error, or a stalled caller) sets send_failed(). Neither is
// ever an error report. The link only notes them; the door kit decides what ends when.
//
// A caller is stalled when output has waited unsent through the whole of the stall
// bound (kLinkWriteStallMs) and the link took fewer than kStallMinBytes in that time
// (see door/write_progress.h). The link's bounds (the stall, the drain, the probe) guard
// against a caller that never answers, so they run on the real clock (MonotonicClockMs)
// even where a test moves the run's.
//
// Bytes read from the caller wait in input(), in order, until the run takes them; it is
// bounded, and nothing more is read while it is full.
//
// Bytes for the caller go the other way through one queue and one flush: Link::Queue is
// the entry of the write path and only appends to `pending()`; Link::Flush sends all of it,
// in one write when the caller takes it whole. The kit flushes before every wait and at
// the end, so a screen leaves in one write (one TCP segment, one wake-up of the BBS);
// output that can no longer be sent is dropped, never kept for later.
//
// Once the run's end has begun (Link::BeginEnd) the caller can no longer hold anything
// up: the link reads only to notice a hang-up (keys still come, requests are no longer
// answered), Link::Flush sends what the caller takes without waiting, and Link::Drain gives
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

#include "door/byte_port.h"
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
// own part (Link::AddToWait) and everything else the run serves meanwhile. `wait` is one
// pass: until write_port (not null) takes output, the link's input or a hang-up, a
// signal, the run's own deadlines, or until_ms on the link's bound clock
// (MonotonicClockMs; -1: none). `stop_waiting` is asked before each wait of a write; true
// abandons the rest. Without `wait` (the link's own tests) a pass waits on write_port and
// the bound alone, and then looks at the link.
struct LinkWaiter {
  void* context = nullptr;  // handed to both
  void (*wait)(void* context, const BytePort* write_port, int64_t until_ms) = nullptr;
  bool (*stop_waiting)(void* context) = nullptr;
};

enum class LinkWriteResult { kSent, kFailed, kInterrupted };

class Link {
 public:
  Link() = default;
  Link(Link&&) = default;
  Link& operator=(Link&&) = default;
  ~Link() { found_.PutBack(); }

  // Standard input/output (or any two descriptors a test gives). They may be one and the
  // same terminal or socket.
  void OpenStdio(int in_fd, int out_fd, const LinkOptions& options);
  // Opens the path, which must be a terminal; false (errno set, ENOTTY for anything else)
  // when it cannot be opened.
  bool OpenDevice(const std::string& path, const LinkOptions& options);
  // A link on ports that have no descriptor (a test's caller), in and out on the one
  // port; it takes the transport the options name (raw unless telnet is on). The port
  // outlives the link.
  void OpenPort(BytePort& port, const LinkOptions& options);

  // The end has begun: no more answers from the transport (those waiting are dropped, but
  // for the rest of one already half sent), and no write waits on the caller any more.
  void BeginEnd();
  // Sends what is still pending and waits until the kernel's queue for the caller is
  // empty (TIOCOUTQ, SIOCOUTQ; on a TCP connection the bytes not yet sent, SIOCOUTQNSD),
  // all within bound_ms; what is left then is dropped. Does nothing for a link that is
  // gone; a link with no such queue is not waited on once its bytes are written.
  void Drain(int bound_ms = kLinkDrainMs, const LinkWaiter& waiter = {});
  // Terminal modes (TCSANOW) and file status flags as found; closes a DEVICE.
  void Restore();

  // The link's part of a wait (door/event_loop.h): its descriptors, for input while there
  // is room for it and for room to send the transport's answers waiting, with the handlers that
  // read what came, note hang-ups and send waiting answers; and the moment a held RIP byte
  // is due, whose handler ends the hold. Registered afresh for each wait, since what the
  // link wants changes with what it holds.
  void AddToWait(EventLoop& loop);
  // One pass of the link's wait, as LinkWaiter describes it: the run's wait, or without one
  // a wait for room on the link's output (write: true; else for the link's input while it
  // has room) and until_ms alone, then LookNow.
  void WaitOnce(const LinkWaiter& waiter, bool write, int64_t until_ms);
  // Milliseconds until a held RIP byte is due (the deadline AddToWait registers); -1
  // when nothing is held.
  int64_t WaitMs() const;
  // The look before a write and on every pass of a key wait: reads what is waiting, sends
  // the transport's answers the link takes, ends a RIP hold that is due, and notes
  // hang-ups and a dropped DCD (carrier_lost), without waiting. Its poll lets pending
  // ending signals in, so SignalsSeen is current after it.
  void LookNow();

  // The entry of the write path: the bytes join the output waiting for the caller, as the
  // transport encodes them.
  void Queue(std::string_view bytes);

  // Writes the waiting answers and all that is pending, waiting for the caller as long as
  // it is not stalled; a stop abandons the rest (kInterrupted). Whatever the result,
  // nothing is left pending: what failed or was abandoned is dropped. Once the end has
  // begun it never waits: what the caller does not take at once stays for Drain.
  LinkWriteResult Flush(const LinkWaiter& waiter = {});
  // Queue, then Flush.
  LinkWriteResult Write(std::string_view bytes, const LinkWaiter& waiter = {});

  // Sends what is pending and ESC [ ! in one write (what the transport sends first ahead
  // of them) and starts the RIP answer filter. Waits at most timeout_ms for the answer, and
  // past that only while bytes that could be one are held. Returns true when an answer
  // was taken off the input; one that comes later is still taken off, by the filter.
  bool ProbeRip(int timeout_ms = kRipProbeMs, const LinkWaiter& waiter = {});

  // The caller's keys waiting, in order; the run takes them with DropInput.
  const std::string& input() const { return input_; }
  void DropInput(size_t count) { input_.erase(0, count); }
  // Output queued for the caller and not yet written.
  const std::string& pending() const { return pending_; }
  // Output for a caller who is gone: dropped.
  void DropPending() { pending_.clear(); }
  bool opened() const { return opened_; }
  bool carrier_lost() const { return carrier_lost_; }
  bool send_failed() const { return send_failed_; }
  bool ending() const { return ending_; }
  bool watch_dcd() const { return watch_dcd_; }
  // True when the link is a terminal whose line settings took (the FOSSIL warning is
  // shown when they did not).
  bool line_settings_applied() const { return line_settings_applied_; }
  int in_fd() const { return in_fd_; }
  const RipReplyFilter& rip() const { return rip_; }
  Transport& transport() { return *transport_; }
  // Tests: a transport of their own, a shorter stall bound.
  void SetTransportForTests(std::unique_ptr<Transport> transport) { transport_ = std::move(transport); }
  void SetWriteStallMsForTests(int ms) { write_stall_ms_ = ms; }

 private:
  bool TakeTerminal(int fd, bool device, const LinkOptions& options);
  void WatchDcdIfReported();
  void CheckDcd();
  BytePort& In() { return given_ != nullptr ? *given_ : static_cast<BytePort&>(in_port_); }
  BytePort& Out() { return given_ != nullptr ? *given_ : static_cast<BytePort&>(out_port_); }
  bool OnePort() const { return given_ != nullptr || in_fd_ == out_fd_; }
  void AddPortsTo(EventLoop& loop, short in, short out);
  bool RepliesWaiting() const;
  void SendRepliesNow();
  void TakeInput(std::string_view bytes);
  void ReadWaiting();
  void TakeWritable(short revents);
  void TakeReadable(short revents);
  static void OnLinkReady(void* data, int fd, short revents);
  static void OnLinkInReady(void* data, int fd, short revents);
  static void OnLinkOutReady(void* data, int fd, short revents);
  static void OnRipHoldDue(void* data);
  std::string TakeWire();
  bool DrainWrite(int64_t until, const LinkWaiter& waiter);
  void DrainQueue(int64_t until, const LinkWaiter& waiter);


  bool opened_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  FdPort in_port_;  // the descriptors as ports
  FdPort out_port_;
  BytePort* given_ = nullptr;  // OpenPort's, in and out; else the descriptors'
  // LookNow's cheap answer when nothing has happened; set up at the first look.
  QuietCheck quiet_;
  bool quiet_tried_ = false;
  // What was found, put back by Link::Restore. Before the device: a link replaced or
  // destroyed unrestored puts its modes back (HUPCL cleared) before the device closes.
  TerminalGuard found_;
  LinkSpeedFound speed_found_;
  OwnedFd device_;                // a DEVICE: closed at the end, HUPCL cleared first
  // True when the link is a terminal whose line settings took (the FOSSIL warning
  // is shown when they did not).
  bool line_settings_applied_ = false;
  bool watch_dcd_ = false;
  bool carrier_lost_ = false;
  bool send_failed_ = false;
  bool ending_ = false;  // Link::BeginEnd: the run's end has begun
  bool wrote_ = false;   // the first write (which carries what the transport sends first)
  std::string input_;
  std::string pending_;  // queued for the caller, encoded, not yet written
  std::unique_ptr<Transport> transport_ = MakeRawTransport();  // chosen when opened
  RipReplyFilter rip_;
  TcpOptions tcp_;  // a TCP socket's options as found, put back by Link::Restore
  int write_stall_ms_ = kLinkWriteStallMs;
};
