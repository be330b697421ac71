// The event loop: every blocking wait of the door layer is a pass of it. The run builds
// one for each pass of its one wait (door/kit.h); the fixed pauses and WaitForFile below
// are the waits outside a run's.
//
// A wait registers what it serves and nothing else: descriptors or ports
// (door/byte_port.h) with the events wanted and a handler for each, deadlines (each on
// the clock its owner counts in) with a handler for each, and optionally a hook run once
// before the wait. Then one pass: the hook, the ports without a descriptor asked what is
// ready (one that has something makes the pass not sleep), the supervisor's one ppoll
// (door/supervisor.h, so the ending signals come in there and only there) bounded by the
// nearest deadline, the handlers of the descriptors and ports that reported something
// (in the order they were registered), then the handlers of the deadlines that are due.
// A handler never waits; one that has done what the wait was for calls Finish.
//
// A pass whose sources are all ports without a descriptor (a test's run) has nothing to
// sleep on: when it finds nothing ready, the time it would have slept goes by on the
// clock it was given (PassTimeOn) and it looks once more.
//
// The loop holds no memory of its own beyond fixed tables, so a wait builds one on the
// stack: a loop is what one wait is waiting for, and it is gone with the wait.
#pragma once

#include <signal.h>

#include <cstdint>

#include "door/byte_port.h"
#include "door/owned_fd.h"
#include "door/run_clock.h"

// The events a descriptor can be registered for and report (poll's bits).
constexpr short kLoopReadable = 0x001;  // POLLIN
constexpr short kLoopWritable = 0x004;  // POLLOUT
constexpr short kLoopError = 0x008;     // POLLERR (reported only)
constexpr short kLoopHangup = 0x010;    // POLLHUP (reported only)
constexpr short kLoopInvalid = 0x020;   // POLLNVAL (reported only)

using LoopFileProc = void (*)(void* data, int fd, short revents);
using LoopTimeProc = void (*)(void* data);
using LoopHookProc = void (*)(void* data);

// The clock a deadline counts on: a plain one (MonotonicClockMs) or a run's.
class LoopClock {
 public:
  LoopClock() = default;  // an unset deadline's; never read
  LoopClock(int64_t (*now)()) : plain_(now) {}
  LoopClock(const RunClock& clock) : run_(&clock) {}
  int64_t operator()() const { return run_ != nullptr ? run_->NowMs() : plain_(); }

 private:
  int64_t (*plain_)() = nullptr;
  const RunClock* run_ = nullptr;
};

// A file handler for a waiter that looks at what came itself after the pass: it notes
// the events reported into the short that data points to.
void LoopNoteEvents(void* data, int fd, short revents);

class EventLoop {
 public:
  static constexpr int kFilesMax = 8;
  static constexpr int kDeadlinesMax = 8;

  // A descriptor to wait on; events may be 0 (hang-ups and errors are reported all the
  // same). A negative fd is left out. proc may be null: the descriptor only wakes the
  // wait, and the waiter looks for itself afterwards.
  void AddFile(int fd, short events, LoopFileProc proc = nullptr, void* data = nullptr);
  // A port: one with a descriptor is that descriptor, as AddFile; one without is asked
  // what is ready at every pass, and its handler is given fd -1. The port outlives the
  // loop.
  void AddPort(const BytePort& port, short events, LoopFileProc proc = nullptr,
               void* data = nullptr);
  // The clock a pass with nothing to sleep on lets its time pass on (see above); without
  // one such a pass does not wait. It outlives the loop.
  void PassTimeOn(RunClock& clock) { pass_time_on_ = &clock; }
  // A deadline at at_ms on `clock`. It bounds the wait, and its handler (may be null)
  // runs after the wait once the clock has reached it.
  void AddDeadline(int64_t at_ms, LoopClock clock, LoopTimeProc proc = nullptr,
                   void* data = nullptr);
  // The same, after_ms from now on `clock`; a negative after_ms adds nothing.
  void AddDeadlineAfter(int64_t after_ms, LoopClock clock, LoopTimeProc proc = nullptr,
                        void* data = nullptr);
  void SetBeforeWait(LoopHookProc proc, void* data);
  // The signals the wait lets in, for a program that keeps its own (the watcher); by
  // default the supervision's (door/supervisor.h).
  void SetSignalMask(const sigset_t* mask) { mask_ = mask; }

  // From a handler: what this wait was for has happened.
  void Finish() { finished_ = true; }
  bool Finished() const { return finished_; }

  // One pass: the before-wait hook, the wait, the handlers. The hook may register what
  // the wait is on (it runs first, so what it did is seen), or finish the wait, which
  // then does not sleep. Returns the descriptors (as the ppoll returned them) and ports
  // ready; 0 for a deadline or a signal; -1 on an error.
  int WaitOnce();
  // A pass that does not wait and runs no hook: what is ready now.
  int LookNow();
  // Passes until a handler finishes, or until `stop` (asked before every pass; may be
  // null) says to give up. True when finished.
  bool RunUntilFinished(bool (*stop)(void* data) = nullptr, void* stop_data = nullptr);

  // Milliseconds until the nearest deadline, 0 when one is due, -1 when there is none.
  int64_t MsUntilNearest() const;

 private:
  struct File {
    const BytePort* port;  // a port without a descriptor, else null
    int fd;
    short events;
    LoopFileProc proc;
    void* data;
    short revents;
  };
  struct Deadline {
    int64_t at_ms;
    LoopClock clock;
    LoopTimeProc proc;
    void* data;
  };
  int Pass(int timeout_ms);
  int AskPorts();

  File files_[kFilesMax] = {};
  int file_count_ = 0;
  Deadline deadlines_[kDeadlinesMax] = {};
  int deadline_count_ = 0;
  LoopHookProc before_wait_ = nullptr;
  void* before_wait_data_ = nullptr;
  const sigset_t* mask_ = nullptr;
  RunClock* pass_time_on_ = nullptr;
  bool finished_ = false;
};

// A look that does not wait at a part of a wait taken on its own (the caller's link
// before a write): add registers it on a loop, whose handlers then run for what is ready
// now. Returns what LookNow returned.
template <typename Add>
int LookNowAt(Add&& add) {
  EventLoop look;
  add(look);
  return look.LookNow();
}

// A wait outside a run's wait (the caller's link in its own tests, a terminal being put
// back): one descriptor (fd < 0: none) and a bound (timeout_ms < 0: none), the signals
// let in as in every wait. Returns what the descriptor reported; 0 for the bound, a
// signal or an error.
short WaitForFile(int fd, short events, int timeout_ms);

// A look that costs little when nothing has happened, for the look made before every
// write to the caller. The kernel keeps an epoll set of the descriptors, and of the
// run's signal descriptor, ready-listed as their state changes, so "nothing" is answered
// without polling each of them. It is level-triggered: as long as a look would report
// anything on them, Quiet is false, and the full look is made then.
class QuietCheck {
 public:
  // in_fd for input, out_fd (which may be in_fd) for hang-ups and errors only, and the
  // run's signal descriptor. False when no set can be had (no signal descriptor, a
  // descriptor epoll cannot watch): Quiet then always answers false.
  bool Watch(int in_fd, int out_fd);
  // True only when a look at the watched descriptors would report nothing now.
  bool Quiet() const;

 private:
  OwnedFd set_;
};

// A fixed pause: a wait of nothing but its deadline, on the real clock, the whole time
// even when signals arrive (they are noted, not acted on), so no sysop key and no
// watcher is taken during it. A run pauses through its clock (door/run_clock.h), whose
// system one pauses here.
void PauseMs(int ms);
