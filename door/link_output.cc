// The link's output: one queue (LinkQueue), one flush, the drain at the end; what the
// transport sends first leaves at the head of the first write.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "door/link.h"
#include "door/write_progress.h"

namespace {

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


void LinkQueue(Link& link, std::string_view bytes) {
  link.transport->EncodeOutput(bytes, link.pending);
}

LinkWriteResult LinkFlush(Link& link, const LinkWaiter& waiter) {
  std::string bytes = TakeWire(link);
  if (link.send_failed) return LinkWriteResult::kFailed;
  std::string_view left_to_send = bytes;
  const int64_t began = MonotonicClockMs();
  WriteProgress progress(link.write_stall_ms, began);
  while (!left_to_send.empty()) {
    ssize_t n = ::write(link.out_fd, left_to_send.data(), left_to_send.size());
    if (n > 0) {
      left_to_send.remove_prefix(static_cast<size_t>(n));
      progress.Took(MonotonicClockMs(), n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (link.ending) {
        link.pending.insert(0, left_to_send);  // for LinkDrain, ahead of what comes later
        return LinkWriteResult::kSent;
      }
      int64_t now = MonotonicClockMs();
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
      LinkWaitOnce(link, waiter, link.out_fd, now + verdict_in);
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
      if (MonotonicClockMs() >= until) return false;  // the rest is dropped
      LinkWaitOnce(link, waiter, link.out_fd, until);  // room to write again, or the bound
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
    int64_t left = until - MonotonicClockMs();
    if (left <= 0) return;
    LinkWaitOnce(link, waiter, -1, MonotonicClockMs() + std::min(left, step));
    step = std::min<int64_t>(step * 2, 20);
  }
}

}  // namespace

void LinkDrain(Link& link, int bound_ms, const LinkWaiter& waiter) {
  if (!link.opened || link.carrier_lost || link.send_failed) {
    link.pending.clear();
    return;
  }
  const int64_t until = MonotonicClockMs() + bound_ms;
  if (DrainWrite(link, until, waiter)) DrainQueue(link, until, waiter);
}
