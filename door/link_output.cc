// The output path of the link: one queue (LinkQueue), one flush, the drain at the end,
// and the transport's answers, which go out ahead of everything else.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "door/link.h"
#include "door/link_internal.h"
#include "door/write_progress.h"

namespace link_internal {

bool RepliesWaiting(const Link& link) {
  return link.wrote && !link.ending && !link.transport->Outgoing().empty() && !link.send_failed;
}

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

}  // namespace link_internal

using link_internal::BoundClockMs;
using link_internal::TakeWire;

void LinkQueue(Link& link, std::string_view bytes) {
  link.transport->EncodeOutput(bytes, link.pending);
}

namespace {

// One pass of the link's wait: the run's, or (in the link's own tests) a wait on room
// to write, else on input, and the bound alone, then a look at the link.
void WaitOnce(Link& link, const LinkWaiter& waiter, int write_fd, int64_t until_ms) {
  if (waiter.wait != nullptr) {
    waiter.wait(waiter.context, write_fd, until_ms);
    return;
  }
  int64_t timeout = until_ms < 0 ? -1 : std::max<int64_t>(0, until_ms - BoundClockMs());
  if (write_fd >= 0) {
    WaitForFile(write_fd, kLoopWritable, static_cast<int>(timeout));
  } else {
    bool room = link.input.size() < kLinkInputMax && !link.carrier_lost;
    WaitForFile(room ? link.in_fd : -1, kLoopReadable, static_cast<int>(timeout));
  }
  LinkLookNow(link);
}

}  // namespace

void link_internal::WaitOnce(Link& link, const LinkWaiter& waiter, int64_t until_ms) {
  ::WaitOnce(link, waiter, -1, until_ms);
}

LinkWriteResult LinkFlush(Link& link, const LinkWaiter& waiter) {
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
      if (waiter.stop_waiting && waiter.stop_waiting(waiter.context)) {
        return LinkWriteResult::kInterrupted;
      }
      // Room to write again, or the stall's verdict; the run's wait serves the rest.
      WaitOnce(link, waiter, link.out_fd, now + verdict_in);
      continue;
    }
    link.send_failed = true;  // EPIPE, EIO, ECONNRESET, ...
    return LinkWriteResult::kFailed;
  }
  return LinkWriteResult::kSent;
}

LinkWriteResult LinkWrite(Link& link, std::string_view bytes, const LinkWaiter& waiter) {
  LinkQueue(link, bytes);
  return LinkFlush(link, waiter);
}

namespace {

// The drain's first part: what is left goes out, waiting for room until `until`; false
// when the rest was dropped (the bound) or the write failed.
bool DrainWrite(Link& link, int64_t until, const LinkWaiter& waiter) {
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
      WaitOnce(link, waiter, link.out_fd, until);  // room to write again, or the bound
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
void DrainQueue(Link& link, int64_t until, const LinkWaiter& waiter) {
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
    WaitOnce(link, waiter, -1, BoundClockMs() + std::min(left, step));
    step = std::min<int64_t>(step * 2, 20);
  }
}

}  // namespace

void LinkDrain(Link& link, int bound_ms, const LinkWaiter& waiter) {
  if (!link.opened || link.carrier_lost || link.send_failed) {
    link.pending.clear();
    return;
  }
  const int64_t until = BoundClockMs() + bound_ms;
  if (DrainWrite(link, until, waiter)) DrainQueue(link, until, waiter);
}
