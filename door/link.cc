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



// DCD is watched on a terminal that reports it and does not ignore it (no CLOCAL).
void Link::WatchDcdIfReported() {
  termios t;
  int bits = 0;
  watch_dcd_ = ::tcgetattr(in_fd_, &t) == 0 && !(t.c_cflag & CLOCAL) &&
                   ::ioctl(in_fd_, TIOCMGET, &bits) == 0;
}

bool Link::TakeTerminal(int fd, bool device, const LinkOptions& options) {
  return TakeLine(found_, speed_found_, fd, {device, options.speed, options.keep_line});
}


void Link::OpenStdio(int in_fd, int out_fd, const LinkOptions& options) {
  *this = Link{};
  opened_ = true;
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  in_port_ = FdPort(in_fd);
  out_port_ = FdPort(out_fd);
  found_.MakeNonBlocking(in_fd);
  found_.MakeNonBlocking(out_fd);
  bool in_ok = TakeTerminal(in_fd, false, options);
  bool out_ok = in_fd == out_fd || TakeTerminal(out_fd, false, options);
  line_settings_applied_ = in_ok && out_ok;
  WatchDcdIfReported();
  bool tcp = IsTcpSocket(in_fd);
  if (tcp) tcp_ = TuneTcpSocket(in_fd);
  transport_ = ChooseTransport(options.telnet, tcp);
}

bool Link::OpenDevice(const std::string& path, const LinkOptions& options) {
  OwnedFd device = OpenTerminal(path);
  if (!device.valid()) return false;
  *this = Link{};
  opened_ = true;
  int fd = device.get();
  device_ = std::move(device);
  in_fd_ = fd;
  out_fd_ = fd;
  in_port_ = out_port_ = FdPort(fd);
  found_.MakeNonBlocking(fd);
  line_settings_applied_ = TakeTerminal(fd, true, options);
  WatchDcdIfReported();
  transport_ = ChooseTransport(options.telnet, false);
  return true;
}

void Link::OpenPort(BytePort& port, const LinkOptions& options) {
  *this = Link{};
  opened_ = true;
  given_ = &port;
  transport_ = ChooseTransport(options.telnet, false);
}

void Link::BeginEnd() {
  ending_ = true;
  transport_->BeginEnd();
}

void Link::Restore() {
  if (!opened_) return;
  found_.PutBack();
  PutSpeedBack(speed_found_);
  RestoreTcpSocket(in_fd_, tcp_);
  device_.reset();
  opened_ = false;
}

bool Link::ProbeRip(int timeout_ms, const LinkWaiter& waiter) {
  if (Write("\x1b[!", waiter) != LinkWriteResult::kSent) return false;
  RipWatch(rip_, MonotonicClockMs());
  const int64_t until = MonotonicClockMs() + timeout_ms;
  for (;;) {
    if (rip_.answered) return true;
    int64_t left = until - MonotonicClockMs();
    int64_t held_due = RipWaitMs(rip_, MonotonicClockMs());
    // Past the probe's own time only a possible answer already begun is waited for.
    if (left <= 0 && held_due < 0) return false;
    if (carrier_lost_ || send_failed_ || !rip_.watching) return false;
    if (waiter.stop_waiting && waiter.stop_waiting(waiter.context)) return false;
    // The answer (the link's input), the probe's time, and a held byte's due moment.
    WaitOnce(waiter, false, left > 0 ? until : MonotonicClockMs() + held_due);
  }
}
