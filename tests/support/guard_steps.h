// The lock-file guard's waits in unit tests: each wait takes its whole step at once on
// a clock of the test's own, so the 450 ms and 10 s rules run in no time and the steps
// can be counted.
#pragma once

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "hostio/file_guard.h"

struct GuardSteps {
  int waits = 0;
  int64_t now_ms = 0;
  std::function<void(int)> on_wait;  // called with the number of the wait just done
  int woken_after_ms = -1;  // a wait woken early (a hand-over note) takes this long
};
extern GuardSteps g_guard_steps;

// The promised times on the test's clock: a lock that stands unchanged is broken as stale
// after about half a second (waited_ms, from the moment it last changed hands, within
// 400..600 ms); one that never clears ends the run with error 33 after 10 s.
::testing::AssertionResult AboutHalfASecond(int64_t waited_ms);
::testing::AssertionResult AfterTenSeconds(int64_t waited_ms);

// While it lives, the guard takes the counted waits and the test clock, from zero; when
// it ends, the wait, the clock and g_guard_steps are put back as it found them.
class ScopedGuardSteps {
 public:
  ScopedGuardSteps();
  ~ScopedGuardSteps();
  ScopedGuardSteps(const ScopedGuardSteps&) = delete;
  ScopedGuardSteps& operator=(const ScopedGuardSteps&) = delete;

 private:
  GuardSteps previous_;
  ScopedGuardWait wait_;
  ScopedGuardClock clock_;
};
