// The carrier's look: what a wait reports on the link's descriptors (input, hang-ups,
// room for the transport's answers), DCD on a terminal that reports it, and the link's
// part of every wait.
#include <sys/ioctl.h>
#include <termios.h>

#include "door/link.h"
#include "door/link_internal.h"
#include "door/supervisor.h"

using link_internal::BoundClockMs;
using link_internal::ReadWaiting;
using link_internal::RepliesWaiting;
using link_internal::SendRepliesNow;

void link_internal::WatchDcdIfReported(Link& link) {
  termios t;
  int bits = 0;
  link.watch_dcd = ::tcgetattr(link.in_fd, &t) == 0 && !(t.c_cflag & CLOCAL) &&
                   ::ioctl(link.in_fd, TIOCMGET, &bits) == 0;
}

namespace {

void CheckDcd(Link& link) {
  if (!link.watch_dcd || link.carrier_lost) return;
  int bits = 0;
  if (::ioctl(link.in_fd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) link.carrier_lost = true;
}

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

void LinkLookNow(Link& link) {
  if (!link.opened || link.carrier_lost) return;
  short in = link.input.size() < kLinkInputMax ? kLoopReadable : short{0};
  short out = RepliesWaiting(link) ? kLoopWritable : short{0};
  if (link.out_fd == link.in_fd) {
    OnLinkReady(&link, link.in_fd, WaitForFile(link.in_fd, static_cast<short>(in | out), 0));
  } else {
    pollfd fds[2] = {{link.out_fd, out, 0}, {link.in_fd, in, 0}};
    if (WaitForEvents(fds, 2, 0) > 0) {
      OnLinkOutReady(&link, link.out_fd, fds[0].revents);
      OnLinkInReady(&link, link.in_fd, fds[1].revents);
    }
  }
  if (LinkWaitMs(link) == 0) OnRipHoldDue(&link);
  CheckDcd(link);
}
