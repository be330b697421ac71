/*
 * Runs one wait over descriptors, ports and deadlines held in fixed tables, and calls the handlers
 * of what came. Sources are registered first; WaitOnce, LookNow and RunUntilFinished then go
 * through Pass, which polls the descriptors in one call, asks the ports without a descriptor
 * directly, and runs file handlers before deadline handlers. Finish sets a flag that nothing here
 * clears, so a finished loop does not sleep again. QuietCheck stands apart and answers through
 * epoll whether a full look is needed at all.
 */
#include "door/event_loop.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "door/supervisor.h"

// Registered events go into pollfd and come back in revents untranslated, so the header's numbers
// have to equal poll's own bits.
static_assert(kLoopReadable == POLLIN && kLoopWritable == POLLOUT && kLoopError == POLLERR &&
              kLoopHangup == POLLHUP && kLoopInvalid == POLLNVAL);

void LoopNoteEvents(void* data, int, short revents) { *static_cast<short*>(data) = revents; }

void EventLoop::AddFile(int fd, short events, LoopFileProc proc, void* data) {
  if (fd < 0) return;
  // A wait registers a handful; more is a fault in the waiter, not a case to serve.
  if (file_count_ == kFilesMax) std::abort();
  files_[file_count_++] = File{nullptr, fd, events, proc, data, 0};
}

void EventLoop::AddPort(const BytePort& port, short events, LoopFileProc proc, void* data) {
  if (port.fd() >= 0) {
    AddFile(port.fd(), events, proc, data);
    return;
  }
  if (file_count_ == kFilesMax) std::abort();
  // The non-null port pointer is what keeps this entry out of Pass's poll array and sends it to
  // AskPorts.
  files_[file_count_++] = File{&port, -1, events, proc, data, 0};
}

void EventLoop::AddDeadline(int64_t at_ms, LoopClock clock, LoopTimeProc proc, void* data) {
  if (deadline_count_ == kDeadlinesMax) std::abort();
  deadlines_[deadline_count_++] = Deadline{at_ms, clock, proc, data};
}

void EventLoop::AddDeadlineAfter(int64_t after_ms, LoopClock clock, LoopTimeProc proc,
                                 void* data) {
  if (after_ms < 0) return;
  AddDeadline(clock() + after_ms, clock, proc, data);
}

void EventLoop::SetBeforeWait(LoopHookProc proc, void* data) {
  before_wait_ = proc;
  before_wait_data_ = data;
}

int64_t EventLoop::MsUntilNearest() const {
  int64_t nearest = -1;
  for (int i = 0; i < deadline_count_; ++i) {
    const Deadline& d = deadlines_[i];
    // An overdue deadline counts as 0, since a negative result means there is none: due at 1000
    // with the clock at 1200 gives 0, not -200.
    int64_t left = std::max<int64_t>(0, d.at_ms - d.clock());
    nearest = nearest < 0 ? left : std::min(nearest, left);
  }
  return nearest;
}

// The ports without a descriptor: what each reports now; the number that report something.
int EventLoop::AskPorts() {
  int ready = 0;
  for (int i = 0; i < file_count_; ++i) {
    File& f = files_[i];
    if (f.port == nullptr) continue;
    f.revents = f.port->Ready(f.events);
    if (f.revents != 0) ++ready;
  }
  return ready;
}

int EventLoop::Pass(int timeout_ms) {
  pollfd fds[kFilesMax];
  int slot_of[kFilesMax];
  nfds_t count = 0;
  bool ports = false;
  for (int i = 0; i < file_count_; ++i) {
    if (files_[i].port != nullptr) {
      ports = true;
      continue;
    }
    // fds is packed while files_ also holds ports, so slot_of leads back: with a port at 0 and a
    // descriptor at 1, fds[0] belongs to files_[1].
    slot_of[count] = i;
    fds[count++] = pollfd{files_[i].fd, files_[i].events, 0};
  }
  int ports_ready = ports ? AskPorts() : 0;
  if (ports_ready > 0) timeout_ms = 0;
  // Only ports, none ready: nothing to sleep on. The time goes by on the run's clock,
  // then a look again.
  const int sleep_ms = timeout_ms;
  const bool only_ports = ports && count == 0;
  if (only_ports) timeout_ms = 0;
  int ready = WaitForEvents(fds, count, timeout_ms, mask_);
  if (only_ports && sleep_ms != 0 && ready == 0 && pass_time_on_ != nullptr) {
    pass_time_on_->LetTimePass(sleep_ms);
    ports_ready = AskPorts();
    ready = WaitForEvents(fds, count, 0, mask_);
  }
  // After an error or a timeout the descriptors' events are cleared, so no handler acts on an
  // earlier pass's result; ports keep what AskPorts just stored.
  for (nfds_t n = 0; n < count; ++n) files_[slot_of[n]].revents = ready > 0 ? fds[n].revents : 0;
  for (int i = 0; i < file_count_; ++i) {
    const File& f = files_[i];
    if (f.revents != 0 && f.proc != nullptr) f.proc(f.data, f.fd, f.revents);
  }
  for (int i = 0; i < deadline_count_; ++i) {
    const Deadline& d = deadlines_[i];
    // The clock is read afresh here, so a deadline that falls due while the file handlers run is
    // served in this pass.
    if (d.proc != nullptr && d.clock() >= d.at_ms) d.proc(d.data);
  }
  return ready < 0 ? ready : ready + ports_ready;
}

int EventLoop::WaitOnce() {
  if (before_wait_ != nullptr) before_wait_(before_wait_data_);
  if (finished_) return 0;  // the hook brought what the wait was for
  int64_t timeout = MsUntilNearest();
  // A deadline further off than INT_MAX milliseconds only wakes the pass early; RunUntilFinished
  // then goes round again.
  return Pass(static_cast<int>(std::min<int64_t>(timeout, INT_MAX)));
}

int EventLoop::LookNow() { return Pass(0); }

bool EventLoop::RunUntilFinished(bool (*stop)(void* data), void* stop_data) {
  while (!finished_) {
    if (stop != nullptr && stop(stop_data)) return false;
    WaitOnce();
  }
  return true;
}

short WaitForFile(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int ready = WaitForEvents(&p, fd >= 0 ? 1 : 0, timeout_ms);
  return ready > 0 ? p.revents : short{0};
}

namespace {

void PauseOver(void* data) { static_cast<EventLoop*>(data)->Finish(); }

}  // namespace

void PauseMs(int ms) {
  EventLoop loop;
  // The deadline is a fixed moment, so a pass cut short by a signal is followed by one that waits
  // only for the remainder.
  loop.AddDeadline(MonotonicClockMs() + ms, MonotonicClockMs, PauseOver, &loop);
  loop.RunUntilFinished();
}

bool QuietCheck::Watch(int in_fd, int out_fd) {
  const int signal_fd = SignalDescriptor();
  if (signal_fd < 0 || in_fd < 0 || out_fd < 0) return false;
  OwnedFd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return false;
  auto add = [&set](int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(set.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  };
  // Hang-ups and errors are reported whatever is asked for, as poll reports them.
  if (!add(in_fd, EPOLLIN) || (out_fd != in_fd && !add(out_fd, 0)) || !add(signal_fd, EPOLLIN)) {
    return false;
  }
  set_ = std::move(set);
  return true;
}

bool QuietCheck::Quiet() const {
  if (!set_.valid()) return false;
  epoll_event event;
  // A failing epoll_wait returns -1 and so counts as not quiet, which leaves the answer to the
  // full look.
  return ::epoll_wait(set_.get(), &event, 1, 0) == 0;
}
