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


// The transport's own bytes go out on their own only once the link has written: what it
// sends first waits for the first write (the RIP probe's when there is one).
bool Link::RepliesWaiting() const {
  return wrote_ && !ending_ && !transport_->Outgoing().empty() && !send_failed_;
}

// The answers waiting, as far as the link takes them now; the rest waits.
void Link::SendRepliesNow() {
  while (RepliesWaiting()) {
    std::string_view replies = transport_->Outgoing();
    ssize_t n = Out().WriteNow(replies.data(), replies.size());
    if (n > 0) {
      transport_->Sent(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    send_failed_ = true;  // EPIPE, EIO, ECONNRESET, ...
    return;
  }
}

// What was read, through the transport's filter and, after a probe, the RIP answer
// filter.
void Link::TakeInput(std::string_view bytes) {
  bytes = transport_->FilterInput(bytes);
  if (rip_.watching) {
    RipFilterInput(rip_, bytes, MonotonicClockMs(), input_);
  } else {
    input_.append(bytes);
  }
}

// Reads what is waiting, at most kLinkInputMax bytes a call, so a flood of the
// transport's commands (which add no keys) cannot keep the kit from its other work. The
// transport's answers go out after each read as far as the link takes them; nothing
// here waits.
void Link::ReadWaiting() {
  size_t budget = kLinkInputMax;
  while (input_.size() < kLinkInputMax && budget > 0) {
    char buf[512];
    size_t room = std::min({sizeof buf, kLinkInputMax - input_.size(), budget});
    ssize_t n = In().ReadNow(buf, room);
    if (n > 0) {
      budget -= static_cast<size_t>(n);
      TakeInput(std::string_view(buf, static_cast<size_t>(n)));
      SendRepliesNow();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    carrier_lost_ = true;  // end of file, EIO, ECONNRESET and the like
    return;
  }
}



void Link::CheckDcd() {
  if (!watch_dcd_ || carrier_lost_) return;
  int bits = 0;
  if (::ioctl(in_fd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) carrier_lost_ = true;
}

// What a wait reported on the link's descriptors. Room to write sends the answers
// waiting; input is read; a hang-up with input left shows as readable too, and with the
// buffer full it is taken up once the keys waiting there are read.
void Link::TakeWritable(short revents) {
  if (revents & kLoopWritable) SendRepliesNow();
}

void Link::TakeReadable(short revents) {
  if (revents & kLoopReadable) {
    ReadWaiting();
  } else if (revents & (kLoopHangup | kLoopError | kLoopInvalid)) {
    if (input_.size() < kLinkInputMax) carrier_lost_ = true;
  }
}

void Link::OnLinkReady(void* data, int, short revents) {
  Link& link = *static_cast<Link*>(data);
  link.TakeWritable(revents);
  link.TakeReadable(revents);
}

void Link::OnLinkInReady(void* data, int, short revents) {
  static_cast<Link*>(data)->TakeReadable(revents);
}

void Link::OnLinkOutReady(void* data, int, short revents) {
  Link& link = *static_cast<Link*>(data);
  link.TakeWritable(revents);
  if (revents & (kLoopHangup | kLoopError | kLoopInvalid)) link.carrier_lost_ = true;
}

void Link::OnRipHoldDue(void* data) {
  Link& link = *static_cast<Link*>(data);
  if (link.rip_.watching) RipTend(link.rip_, MonotonicClockMs(), link.input_);
}


// The link's ports for input while there is room (in) and for room to send the answers
// waiting (out).
void Link::AddPortsTo(EventLoop& loop, short in, short out) {
  if (OnePort()) {
    loop.AddPort(In(), static_cast<short>(in | out), OnLinkReady, this);
  } else {
    // Room for the answers is taken first, as on a link of one descriptor.
    loop.AddPort(Out(), out, OnLinkOutReady, this);
    loop.AddPort(In(), in, OnLinkInReady, this);
  }
}

void Link::AddToWait(EventLoop& loop) {
  if (!opened_) return;
  short in = input_.size() < kLinkInputMax ? kLoopReadable : short{0};
  short out = RepliesWaiting() ? kLoopWritable : short{0};
  AddPortsTo(loop, in, out);
  loop.AddDeadlineAfter(WaitMs(), MonotonicClockMs, OnRipHoldDue, this);
}

int64_t Link::WaitMs() const {
  return rip_.watching ? RipWaitMs(rip_, MonotonicClockMs()) : -1;
}

void Link::LookNow() {
  if (!opened_ || carrier_lost_) return;
  short in = input_.size() < kLinkInputMax ? kLoopReadable : short{0};
  short out = RepliesWaiting() ? kLoopWritable : short{0};
  // The quiet check answers for the usual look only: input wanted, no answers to send.
  const bool usual = in == kLoopReadable && out == 0;
  if (usual && !quiet_tried_) {
    quiet_tried_ = true;
    quiet_.Watch(in_fd_, out_fd_);
  }
  if (usual && quiet_.Quiet()) {
    // Nothing came, nothing hung up, no signal: what the full look would have found.
  } else {
    // The link's part of a wait, looked at without waiting: the one poll of its
    // descriptors, or its ports asked, and the pending signals let in either way.
    LookNowAt([&](EventLoop& look) { AddPortsTo(look, in, out); });
  }
  if (WaitMs() == 0) OnRipHoldDue(this);
  CheckDcd();
}

void Link::WaitOnce(const LinkWaiter& waiter, bool write, int64_t until_ms) {
  if (waiter.wait != nullptr) {
    waiter.wait(waiter.context, write ? &Out() : nullptr, until_ms);
    return;
  }
  int64_t timeout = until_ms < 0 ? -1 : std::max<int64_t>(0, until_ms - MonotonicClockMs());
  bool room = input_.size() < kLinkInputMax && !carrier_lost_;
  const BytePort* port = write ? &Out() : room ? &In() : nullptr;
  // A port without a descriptor has nothing to sleep on: the look is the whole pass.
  if (port == nullptr || port->fd() >= 0) {
    WaitForFile(port != nullptr ? port->fd() : -1, write ? kLoopWritable : kLoopReadable,
                static_cast<int>(timeout));
  }
  LookNow();
}
