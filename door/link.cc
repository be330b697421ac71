// The link's start and end: taking the descriptors over (file status flags, terminal
// lines, a TCP socket's options, the transport) and putting them back, the read path,
// and the RIP probe. The output path is in link_output.cc, the link's part of a wait and
// its carrier in link_carrier.cc, the line settings in line_settings.cc.
#include "door/link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "door/link_internal.h"
#include "door/tcp_socket.h"
#include "door/terminal_open.h"

using link_internal::BoundClockMs;
using link_internal::ReadWaiting;
using link_internal::SendRepliesNow;
using link_internal::WatchDcdIfReported;

namespace {

bool TakeTerminal(Link& link, int fd, bool device, const LinkOptions& options) {
  return TakeLine(link.found, link.speed_found, fd, {device, options.speed, options.keep_line});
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

}  // namespace

void link_internal::ReadWaiting(Link& link) {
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
  RipWatch(link.rip, BoundClockMs());
  const int64_t until = BoundClockMs() + timeout_ms;
  for (;;) {
    if (link.rip.answered) return true;
    int64_t left = until - BoundClockMs();
    int64_t held_due = RipWaitMs(link.rip, BoundClockMs());
    // Past the probe's own time only a possible answer already begun is waited for.
    if (left <= 0 && held_due < 0) return false;
    if (link.carrier_lost || link.send_failed || !link.rip.watching) return false;
    if (waiter.stop_waiting && waiter.stop_waiting(waiter.context)) return false;
    // The answer (the link's input), the probe's time, and a held byte's due moment.
    link_internal::WaitOnce(link, waiter, left > 0 ? until : BoundClockMs() + held_due);
  }
}
