// The link's output: one queue (Link::Queue), one flush, the drain at the end; what the
// transport sends first leaves at the head of the first write.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "door/link.h"
#include "door/write_progress.h"


std::string Link::TakeWire() {
  wrote_ = true;
  std::string wire;
  std::string_view first = transport_->Outgoing();
  if (first.empty()) {
    wire.swap(pending_);
  } else {
    wire.reserve(first.size() + pending_.size());
    wire.append(first);
    wire += pending_;
    transport_->Sent(first.size());
    pending_.clear();
  }
  return wire;
}



void Link::Queue(std::string_view bytes) {
  transport_->EncodeOutput(bytes, pending_);
}

LinkWriteResult Link::Flush(const LinkWaiter& waiter) {
  std::string bytes = TakeWire();
  if (send_failed_) return LinkWriteResult::kFailed;
  std::string_view left_to_send = bytes;
  const int64_t began = MonotonicClockMs();
  WriteProgress progress(write_stall_ms_, began);
  while (!left_to_send.empty()) {
    ssize_t n = Out().WriteNow(left_to_send.data(), left_to_send.size());
    if (n > 0) {
      left_to_send.remove_prefix(static_cast<size_t>(n));
      progress.Took(MonotonicClockMs(), n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (ending_) {
        pending_.insert(0, left_to_send);  // for Link::Drain, ahead of what comes later
        return LinkWriteResult::kSent;
      }
      int64_t now = MonotonicClockMs();
      int64_t verdict_in = progress.MsUntilStalled(now);
      if (verdict_in <= 0) {
        send_failed_ = true;
        return LinkWriteResult::kFailed;
      }
      // Asked before each wait, so an end noted before the write began is not first
      // sat out for a whole wait.
      if (waiter.stop_waiting && waiter.stop_waiting(waiter.context)) {
        return LinkWriteResult::kInterrupted;
      }
      // Room to write again, or the stall's verdict; the run's wait serves the rest.
      WaitOnce(waiter, true, now + verdict_in);
      continue;
    }
    send_failed_ = true;  // EPIPE, EIO, ECONNRESET, ...
    return LinkWriteResult::kFailed;
  }
  return LinkWriteResult::kSent;
}

LinkWriteResult Link::Write(std::string_view bytes, const LinkWaiter& waiter) {
  Queue(bytes);
  return Flush(waiter);
}


// The drain's first part: what is left goes out, waiting for room until `until`; false
// when the rest was dropped (the bound) or the write failed.
bool Link::DrainWrite(int64_t until, const LinkWaiter& waiter) {
  std::string bytes = TakeWire();
  std::string_view left_to_send = bytes;
  while (!left_to_send.empty()) {
    ssize_t n = Out().WriteNow(left_to_send.data(), left_to_send.size());
    if (n > 0) {
      left_to_send.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (MonotonicClockMs() >= until) return false;  // the rest is dropped
      WaitOnce(waiter, true, until);  // room to write again, or the bound
      continue;
    }
    send_failed_ = true;
    return false;
  }
  return true;
}

// The drain's second part: the kernel's queue towards the caller runs empty, or `until`.
// The queue has no event for running empty, so it is looked at in steps: short ones
// first (a local socket's last bytes are taken within a millisecond), then 20 ms.
void Link::DrainQueue(int64_t until, const LinkWaiter& waiter) {
  if (out_fd_ < 0) return;  // a port without a descriptor has no kernel queue
  int64_t step = 1;
  // On a TCP connection only what has not been sent counts: the kernel goes on sending
  // it after the program ends, and waiting for the caller's acknowledgement as well
  // (SIOCOUTQ counts unacknowledged bytes) would hold every end for the caller's
  // delayed ACK. Other links answer SIOCOUTQNSD with an error and use the queue as a
  // whole; SIOCOUTQ is TIOCOUTQ on Linux, so that call serves terminals and sockets.
  unsigned long which = SIOCOUTQNSD;
  int queued = 0;
  if (::ioctl(out_fd_, which, &queued) != 0) which = TIOCOUTQ;
  for (;;) {
    if (::ioctl(out_fd_, which, &queued) != 0 || queued <= 0) return;
    int64_t left = until - MonotonicClockMs();
    if (left <= 0) return;
    WaitOnce(waiter, false, MonotonicClockMs() + std::min(left, step));
    step = std::min<int64_t>(step * 2, 20);
  }
}


void Link::Drain(int bound_ms, const LinkWaiter& waiter) {
  if (!opened_ || carrier_lost_ || send_failed_) {
    pending_.clear();
    return;
  }
  const int64_t until = MonotonicClockMs() + bound_ms;
  if (DrainWrite(until, waiter)) DrainQueue(until, waiter);
}
