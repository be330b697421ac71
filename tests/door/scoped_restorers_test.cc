// Every restorer of a seam of the door layer puts back what its scope found
// (tests/support/restorer_check.h).
#include <gtest/gtest.h>

#include <vector>

#include "door/event_loop.h"
#include "door/startup_error.h"
#include "door/supervisor.h"
#include "tests/support/restorer_check.h"

namespace {

// Two functions to a signature: one can be in place before the scope and the other set inside it,
// or a restorer that did nothing could not be told apart.
int64_t ClockA() { return 1; }
int64_t ClockB() { return 2; }
void WaitA(int) {}
void WaitB(int) {}

TEST(ScopedRestorers, EachPutsBackWhatItsScopeFound) {
  const std::vector<RestorerRow> rows = {
      SeamRow<ScopedClock, ClockForTests, SetClockForTests>("kit clock", ClockA, ClockB),
      SeamRow<ScopedSleep, SleepForTests, SetSleepForTests>("wait's sleep", WaitA, WaitB),
      SeamRow<ScopedStartupErrorWait, StartupErrorWait, SetStartupErrorWait>(
          "start-up error's wait", WaitA, WaitB),
  };
  for (const RestorerRow& row : rows) ExpectPutsBack(row);
}

}  // namespace
