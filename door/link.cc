// The link's start and end: taking the descriptors over (file status flags, terminal
// lines, DCD, a TCP socket's options, the transport) and putting them back; and the RIP
// probe, which writes and then waits for the answer.
#include "door/link.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "door/tcp_socket.h"
#include "door/terminal_open.h"


namespace {

// DCD is watched on a terminal that reports it and does not ignore it (no CLOCAL).
void WatchDcdIfReported(Link& link) {
  termios t;
  int bits = 0;
  link.watch_dcd = ::tcgetattr(link.in_fd, &t) == 0 && !(t.c_cflag & CLOCAL) &&
                   ::ioctl(link.in_fd, TIOCMGET, &bits) == 0;
}

bool TakeTerminal(Link& link, int fd, bool device, const LinkOptions& options) {
  return TakeLine(link.found, link.speed_found, fd, {device, options.speed, options.keep_line});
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

void LinkRestore(Link& link) {
  if (!link.opened) return;
  link.found.PutBack();
  PutSpeedBack(link.speed_found);
  RestoreTcpSocket(link.in_fd, link.tcp);
  link.device.reset();
  link.opened = false;
}

bool LinkProbeRip(Link& link, int timeout_ms, const LinkWaiter& waiter) {
  if (LinkWrite(link, "\x1b[!", waiter) != LinkWriteResult::kSent) return false;
  RipWatch(link.rip, MonotonicClockMs());
  const int64_t until = MonotonicClockMs() + timeout_ms;
  for (;;) {
    if (link.rip.answered) return true;
    int64_t left = until - MonotonicClockMs();
    int64_t held_due = RipWaitMs(link.rip, MonotonicClockMs());
    // Past the probe's own time only a possible answer already begun is waited for.
    if (left <= 0 && held_due < 0) return false;
    if (link.carrier_lost || link.send_failed || !link.rip.watching) return false;
    if (waiter.stop_waiting && waiter.stop_waiting(waiter.context)) return false;
    // The answer (the link's input), the probe's time, and a held byte's due moment.
    LinkWaitOnce(link, waiter, -1, left > 0 ? until : MonotonicClockMs() + held_due);
  }
}
