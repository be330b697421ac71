#include "door/link.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "door/supervisor.h"
#include "door/tcp_socket.h"
#include "door/terminal_open.h"
#include "door/write_progress.h"

namespace {

// termios2 is reached by ioctl numbers of its own; the layout above is the generic one,
// which these architectures use. Elsewhere only the classic speeds are set.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
constexpr bool kHaveTermios2 = true;
static_assert(sizeof(KernelTermios2) == 44, "termios2 layout");
const unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
const unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kSpeedOther = 0010000;  // BOTHER
constexpr tcflag_t kSpeedMask = 0010017;   // CBAUD
constexpr int kInputSpeedShift = 16;       // IBSHIFT
#else
constexpr bool kHaveTermios2 = false;
const unsigned long kGetTermios2 = 0;
const unsigned long kSetTermios2 = 0;
constexpr tcflag_t kSpeedOther = 0;
constexpr tcflag_t kSpeedMask = 0;
constexpr int kInputSpeedShift = 0;
#endif

struct ClassicSpeed {
  int32_t bps;
  speed_t code;
};

constexpr ClassicSpeed kClassicSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool ClassicSpeedCode(int32_t bps, speed_t* code) {
  for (const ClassicSpeed& s : kClassicSpeeds) {
    if (s.bps == bps) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

// The link's bounds (the write stall, the drain, the probe) are guards against a caller
// that never answers, so they run on the real clock even where a test moves the kit's.
constexpr LoopClock BoundClockMs = MonotonicClockMs;

bool ReadTermios2(int fd, KernelTermios2* t) {
  return kHaveTermios2 && ::ioctl(fd, kGetTermios2, t) == 0;
}

bool WriteTermios2(int fd, const KernelTermios2& t) {
  return kHaveTermios2 && ::ioctl(fd, kSetTermios2, &t) == 0;
}

// 8 data bits, no parity, 1 stop bit; CLOCAL, HUPCL and flow control stay as the BBS set
// them.
void MakeEightNoneOne(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD;
}

// Puts the terminal in raw mode (and, for a DEVICE, 8N1 at the speed asked for, in the
// same call). Returns false when fd is no terminal or the modes did not take.
bool TakeTerminal(Link& link, int fd, bool device, const LinkOptions& options) {
  bool set_line = device && !options.keep_line;
  bool other_speed = false;
  TerminalGuard::RawOptions raw;
  if (device) raw.put_back_without = HUPCL;
  raw.line_settings = [&](int, termios& t) {
    if (options.keep_line) ::tcflush(fd, TCIOFLUSH);
    if (!set_line) return;
    MakeEightNoneOne(t);
    if (options.speed <= 0) return;
    // The exact speeds as found, for a line whose speed changes now.
    link.speed_found.fd = fd;
    link.speed_found.saved = ReadTermios2(fd, &link.speed_found.modes);
    speed_t code;
    if (ClassicSpeedCode(options.speed, &code)) {
      ::cfsetispeed(&t, code);
      ::cfsetospeed(&t, code);
    } else {
      other_speed = true;
    }
  };
  if (!link.found.MakeRaw(fd, raw)) {
    link.speed_found = LinkSpeedFound{};
    return false;
  }
  if (other_speed) {
    // Speeds classic termios lacks go through termios2; where that fails too the line
    // keeps the speed it had.
    KernelTermios2 t2;
    if (ReadTermios2(fd, &t2)) {
      t2.c_cflag &= ~(kSpeedMask | (kSpeedMask << kInputSpeedShift));
      t2.c_cflag |= kSpeedOther | (kSpeedOther << kInputSpeedShift);
      t2.c_ispeed = static_cast<speed_t>(options.speed);
      t2.c_ospeed = static_cast<speed_t>(options.speed);
      WriteTermios2(fd, t2);
    }
  }
  return true;
}

void WatchDcdIfReported(Link& link) {
  termios t;
  int bits = 0;
  link.watch_dcd = ::tcgetattr(link.in_fd, &t) == 0 && !(t.c_cflag & CLOCAL) &&
                   ::ioctl(link.in_fd, TIOCMGET, &bits) == 0;
}

// The transport's own bytes go out on their own only once the link has written: what it
// sends first waits for the first write (the RIP probe's when there is one), so it
// leaves with it.
bool RepliesWaiting(const Link& link) {
  return link.wrote && !link.ending && !link.transport->Outgoing().empty() && !link.send_failed;
}

// The transport's answers waiting, as far as the link takes them now; the rest waits for
// the next chance.
void SendRepliesNow(Link& link) {
  while (RepliesWaiting(link)) {
    std::string_view replies = link.transport->Outgoing();
    ssize_t n = ::write(link.out_fd, replies.data(), replies.size());
    if (n > 0) {
      link.transport->Sent(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    link.send_failed = true;  // EPIPE, EIO, ECONNRESET, ...
    return;
  }
}

// What was read, through the transport's filter and, after a probe, the RIP answer
// filter.
void TakeInput(Link& link, std::string_view bytes) {
  bytes = link.transport->FilterInput(bytes);
  if (link.rip.watching) {
    RipFilterInput(link.rip, bytes, BoundClockMs(), link.input);
  } else {
    link.input.append(bytes);
  }
}

// Reads what is waiting, at most kLinkInputMax bytes a call, so a flood of the
// transport's commands (which add no keys) cannot keep the kit from its other work. The
// transport's answers go out after each read as far as the link takes them; nothing
// here waits.
void ReadWaiting(Link& link) {
  size_t budget = kLinkInputMax;
  while (link.input.size() < kLinkInputMax && budget > 0) {
    char buf[512];
    size_t room = std::min({sizeof buf, kLinkInputMax - link.input.size(), budget});
    ssize_t n = ::read(link.in_fd, buf, room);
    if (n > 0) {
      budget -= static_cast<size_t>(n);
      TakeInput(link, std::string_view(buf, static_cast<size_t>(n)));
      SendRepliesNow(link);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    link.carrier_lost = true;  // end of file, EIO, ECONNRESET and the like
    return;
  }
}

void CheckDcd(Link& link) {
  if (!link.watch_dcd || link.carrier_lost) return;
  int bits = 0;
  if (::ioctl(link.in_fd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) link.carrier_lost = true;
}

// What goes on the wire next: the transport's own bytes waiting, then the output (both
// taken).
std::string TakeWire(Link& link) {
  link.wrote = true;
  std::string wire;
  std::string_view first = link.transport->Outgoing();
  if (first.empty()) {
    wire.swap(link.pending);
  } else {
    wire.reserve(first.size() + link.pending.size());
    wire.append(first);
    wire += link.pending;
    link.transport->Sent(first.size());
    link.pending.clear();
  }
  return wire;
}

}  // namespace

void LinkOpenStdio(Link& link, int in_fd, int out_fd, const LinkOptions& options) {
  link = Link{};
  link.opened = true;
  link.in_fd = in_fd;
  link.out_fd = out_fd;
  link.found.MakeNonBlocking(in_fd);
  link.found.MakeNonBlocking(out_fd);
  bool in_ok = TakeTerminal(link, in_fd, false, options);
  bool out_ok = in_fd == out_fd || TakeTerminal(link, out_fd, false, options);
  link.line_settings_applied = in_ok && out_ok;
  WatchDcdIfReported(link);
  bool tcp = IsTcpSocket(in_fd);
  if (tcp) link.tcp = TuneTcpSocket(in_fd);
  link.transport = ChooseTransport(options.telnet, tcp);
}

bool LinkOpenDevice(Link& link, const std::string& path, const LinkOptions& options) {
  OwnedFd device = OpenTerminal(path);
  if (!device.valid()) return false;
  link = Link{};
  link.opened = true;
  int fd = device.get();
  link.device = std::move(device);
  link.in_fd = fd;
  link.out_fd = fd;
  link.found.MakeNonBlocking(fd);
  link.line_settings_applied = TakeTerminal(link, fd, true, options);
  WatchDcdIfReported(link);
  link.transport = ChooseTransport(options.telnet, false);
  return true;
}

void LinkBeginEnd(Link& link) {
  link.ending = true;
  link.transport->BeginEnd();
}

namespace {

// The drain's first part: what is left goes out, waiting for room until `until`; false
// when the rest was dropped (the bound) or the write failed.
bool DrainWrite(Link& link, int64_t until) {
  std::string bytes = TakeWire(link);
  std::string_view left_to_send = bytes;
  while (!left_to_send.empty()) {
    ssize_t n = ::write(link.out_fd, left_to_send.data(), left_to_send.size());
    if (n > 0) {
      left_to_send.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (BoundClockMs() >= until) return false;  // the rest is dropped
      EventLoop loop;  // room to write again, or the bound
      loop.AddFile(link.out_fd, kLoopWritable);
      loop.AddDeadline(until, BoundClockMs);
      loop.WaitOnce();
      continue;
    }
    link.send_failed = true;
    return false;
  }
  return true;
}

// The drain's second part: the kernel's queue towards the caller runs empty, or `until`.
// The queue has no event for running empty, so it is looked at in steps: short ones
// first (a local socket's last bytes are taken within a millisecond), then 20 ms.
void DrainQueue(const Link& link, int64_t until) {
  int64_t step = 1;
  // On a TCP connection only what has not been sent counts: the kernel goes on sending
  // it after the program ends, and waiting for the caller's acknowledgement as well
  // (SIOCOUTQ counts unacknowledged bytes) would hold every end for the caller's
  // delayed ACK. Other links answer SIOCOUTQNSD with an error and use the queue as a
  // whole; SIOCOUTQ is TIOCOUTQ on Linux, so that call serves terminals and sockets.
  unsigned long which = SIOCOUTQNSD;
  int queued = 0;
  if (::ioctl(link.out_fd, which, &queued) != 0) which = TIOCOUTQ;
  for (;;) {
    if (::ioctl(link.out_fd, which, &queued) != 0 || queued <= 0) return;
    int64_t left = until - BoundClockMs();
    if (left <= 0) return;
    EventLoop loop;
    loop.AddDeadlineAfter(std::min(left, step), BoundClockMs);
    loop.WaitOnce();
    step = std::min<int64_t>(step * 2, 20);
  }
}

}  // namespace

void LinkDrain(Link& link, int bound_ms) {
  if (!link.opened || link.carrier_lost || link.send_failed) {
    link.pending.clear();
    return;
  }
  const int64_t until = BoundClockMs() + bound_ms;
  if (DrainWrite(link, until)) DrainQueue(link, until);
}

void LinkRestore(Link& link) {
  if (!link.opened) return;
  link.found.PutBack();
  // termios2 puts back the exact speed too, which the classic call cannot name.
  LinkSpeedFound& speed = link.speed_found;
  if (speed.saved) {
    KernelTermios2 modes = speed.modes;
    modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // as the guard put it back
    WriteTermios2(speed.fd, modes);
  }
  speed = LinkSpeedFound{};
  RestoreTcpSocket(link.in_fd, link.tcp);
  link.device.reset();
  link.opened = false;
}

namespace {

// What a wait reported on the link's descriptors. Room to write sends the answers
// waiting; input is read; a hang-up with input left shows as readable too, and with the
// buffer full it is taken up once the keys waiting there are read.
void TakeWritable(Link& link, short revents) {
  if (revents & kLoopWritable) SendRepliesNow(link);
}

void TakeReadable(Link& link, short revents) {
  if (revents & kLoopReadable) {
    ReadWaiting(link);
  } else if (revents & (kLoopHangup | kLoopError | kLoopInvalid)) {
    if (link.input.size() < kLinkInputMax) link.carrier_lost = true;
  }
}

void OnLinkReady(void* data, int, short revents) {
  Link& link = *static_cast<Link*>(data);
  TakeWritable(link, revents);
  TakeReadable(link, revents);
}

void OnLinkInReady(void* data, int, short revents) {
  TakeReadable(*static_cast<Link*>(data), revents);
}

void OnLinkOutReady(void* data, int, short revents) {
  Link& link = *static_cast<Link*>(data);
  TakeWritable(link, revents);
  if (revents & (kLoopHangup | kLoopError | kLoopInvalid)) link.carrier_lost = true;
}

void OnRipHoldDue(void* data) {
  Link& link = *static_cast<Link*>(data);
  if (link.rip.watching) RipTend(link.rip, BoundClockMs(), link.input);
}

}  // namespace

void LinkAddToWait(Link& link, EventLoop& loop) {
  short in = link.input.size() < kLinkInputMax ? kLoopReadable : short{0};
  short out = RepliesWaiting(link) ? kLoopWritable : short{0};
  if (link.out_fd == link.in_fd) {
    loop.AddFile(link.in_fd, static_cast<short>(in | out), OnLinkReady, &link);
  } else {
    // Room for the answers is taken first, as on a link of one descriptor.
    loop.AddFile(link.out_fd, out, OnLinkOutReady, &link);
    loop.AddFile(link.in_fd, in, OnLinkInReady, &link);
  }
  loop.AddDeadlineAfter(LinkWaitMs(link), BoundClockMs, OnRipHoldDue, &link);
}

int64_t LinkWaitMs(const Link& link) {
  return link.rip.watching ? RipWaitMs(link.rip, BoundClockMs()) : -1;
}

bool LinkCarrierPresent(Link& link) {
  if (!link.opened || link.carrier_lost) return !link.carrier_lost;
  EventLoop loop;
  LinkAddToWait(link, loop);
  loop.LookNow();
  CheckDcd(link);
  return !link.carrier_lost;
}

void LinkQueue(Link& link, std::string_view bytes) {
  link.transport->EncodeOutput(bytes, link.pending);
}

namespace {

// A write that has to wait: room to write again, the stall's verdict, or the kit's next
// check (on the run's clock, as the kit counts it).
void WaitToWrite(const Link& link, int64_t verdict_in, const LinkWaitHooks& hooks) {
  EventLoop loop;
  loop.AddFile(link.out_fd, kLoopWritable);
  loop.AddDeadlineAfter(verdict_in, BoundClockMs);
  if (hooks.wake_within_ms) loop.AddDeadlineAfter(hooks.wake_within_ms(), MonotonicMs);
  loop.WaitOnce();
}

}  // namespace

LinkWriteResult LinkFlush(Link& link, LinkWaitHooks hooks) {
  std::string bytes = TakeWire(link);
  if (link.send_failed) return LinkWriteResult::kFailed;
  std::string_view left_to_send = bytes;
  const int64_t began = BoundClockMs();
  WriteProgress progress(link.write_stall_ms, began);
  while (!left_to_send.empty()) {
    ssize_t n = ::write(link.out_fd, left_to_send.data(), left_to_send.size());
    if (n > 0) {
      left_to_send.remove_prefix(static_cast<size_t>(n));
      progress.Took(BoundClockMs(), n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (link.ending) {
        link.pending.insert(0, left_to_send);  // for LinkDrain, ahead of what comes later
        return LinkWriteResult::kSent;
      }
      int64_t now = BoundClockMs();
      int64_t verdict_in = progress.MsUntilStalled(now);
      if (verdict_in <= 0) {
        link.send_failed = true;
        return LinkWriteResult::kFailed;
      }
      // Asked before each wait, so an end noted before the write began is not first
      // sat out for a whole wait.
      if (hooks.stop_waiting && hooks.stop_waiting()) return LinkWriteResult::kInterrupted;
      WaitToWrite(link, verdict_in, hooks);
      continue;
    }
    link.send_failed = true;  // EPIPE, EIO, ECONNRESET, ...
    return LinkWriteResult::kFailed;
  }
  return LinkWriteResult::kSent;
}

LinkWriteResult LinkWrite(Link& link, std::string_view bytes, LinkWaitHooks hooks) {
  LinkQueue(link, bytes);
  return LinkFlush(link, hooks);
}

bool LinkProbeRip(Link& link, int timeout_ms, LinkWaitHooks hooks) {
  if (LinkWrite(link, "\x1b[!", hooks) != LinkWriteResult::kSent) return false;
  RipWatch(link.rip, BoundClockMs());
  const int64_t until = BoundClockMs() + timeout_ms;
  for (;;) {
    if (link.rip.answered) return true;
    int64_t left = until - BoundClockMs();
    int64_t held_due = RipWaitMs(link.rip, BoundClockMs());
    // Past the probe's own time only a possible answer already begun is waited for.
    if (left <= 0 && held_due < 0) return false;
    if (link.carrier_lost || link.send_failed || !link.rip.watching) return false;
    if (hooks.stop_waiting && hooks.stop_waiting()) return false;
    // The answer (the link's input), the probe's time, and a held byte's due moment.
    EventLoop loop;
    LinkAddToWait(link, loop);
    if (left > 0) loop.AddDeadline(until, BoundClockMs);
    loop.WaitOnce();
  }
}

int64_t LineSpeed(int fd) {
  KernelTermios2 t2;
  if (ReadTermios2(fd, &t2)) return t2.c_ospeed;
  termios t;
  if (::tcgetattr(fd, &t) != 0) return -1;
  speed_t code = ::cfgetospeed(&t);
  for (const ClassicSpeed& s : kClassicSpeeds) {
    if (s.code == code) return s.bps;
  }
  return -1;
}
