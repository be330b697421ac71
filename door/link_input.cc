// The link's input: reading (through the transport's filter and the RIP answer filter),
// the transport's answers, which a read brings and which go out ahead of everything
// else, hang-ups and DCD, and the link's part of every wait.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "door/link.h"
#include "door/supervisor.h"

namespace {

// The transport's own bytes go out on their own only once the link has written: what it
// sends first waits for the first write (the RIP probe's when there is one).
bool RepliesWaiting(const Link& link) {
  return link.wrote && !link.ending && !link.transport->Outgoing().empty() && !link.send_failed;
}

// The answers waiting, as far as the link takes them now; the rest waits.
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
    RipFilterInput(link.rip, bytes, MonotonicClockMs(), link.input);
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

}  // namespace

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
  if (link.rip.watching) RipTend(link.rip, MonotonicClockMs(), link.input);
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
  loop.AddDeadlineAfter(LinkWaitMs(link), MonotonicClockMs, OnRipHoldDue, &link);
}

int64_t LinkWaitMs(const Link& link) {
  return link.rip.watching ? RipWaitMs(link.rip, MonotonicClockMs()) : -1;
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

void LinkWaitOnce(Link& link, const LinkWaiter& waiter, int write_fd, int64_t until_ms) {
  if (waiter.wait != nullptr) {
    waiter.wait(waiter.context, write_fd, until_ms);
    return;
  }
  int64_t timeout = until_ms < 0 ? -1 : std::max<int64_t>(0, until_ms - MonotonicClockMs());
  if (write_fd >= 0) {
    WaitForFile(write_fd, kLoopWritable, static_cast<int>(timeout));
  } else {
    bool room = link.input.size() < kLinkInputMax && !link.carrier_lost;
    WaitForFile(room ? link.in_fd : -1, kLoopReadable, static_cast<int>(timeout));
  }
  LinkLookNow(link);
}
