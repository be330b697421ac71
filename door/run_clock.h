// The run's clock, handed to the run as a collaborator: the time on the run's clock, the
// run's fixed pauses, and how a wait's time goes by when the run has nothing to sleep on.
//
// The system's clock is the only one a program uses: MonotonicMs
// (hostio/monotonic_clock.h), the event loop's PauseMs, and time that passes by
// sleeping. A test hands in its own: a visit's minutes pass in no time, a pause is only
// noted, and a wait's time passing is the moment the test's next step happens.
//
// Only the run's own reckoning counts on it: the minutes the caller has used, the status
// row's schedule, the idle guard, the sysop's key decoder and a watcher's hand-over. The
// bounds that guard against a peer that never answers (the link's write stall, drain
// and RIP probe, a console's bounded write, the lock-file guard's steps) stay on the
// real clock, MonotonicClockMs, whatever clock the run is given.
#pragma once

#include <cstdint>

class RunClock {
 public:
  virtual ~RunClock() = default;

  // The run's milliseconds now, monotonic.
  virtual int64_t NowMs() const = 0;
  // A fixed pause of ms: nothing but its deadline is waited for, so no key and no
  // watcher is taken meanwhile.
  virtual void Pause(int ms) = 0;
  // A pass of the run's wait with no descriptor to sleep on found nothing ready (only a
  // run on ports without descriptors, a test's): timeout_ms (-1: no bound) goes by on this
  // clock, and the pass then looks once more.
  virtual void LetTimePass(int timeout_ms) = 0;
};

// MonotonicMs, PauseMs, and a sleep of the signals alone for the time to pass.
RunClock& SystemRunClock();
