#include "door/check_schedule.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kStartMs = 86400000;

TEST(CheckSchedule, SleepsUntilWhatTheStatusRowShowsCanChange) {
  struct Case {
    const char* name;
    bool status_on;
    int64_t now_ms;
    int64_t help_left_ms;
    bool watch_dcd;
    int64_t expected;
  };
  const Case cases[] = {
      {"at the start: the first minute's end", true, kStartMs, -1, false, 60000},
      {"within a minute", true, kStartMs + 61500, -1, false, 58500},
      {"on the boundary: the next one", true, kStartMs + 120000, -1, false, 60000},
      {"help line ends first", true, kStartMs + 1000, 10000, false, 10000},
      {"help line out: now", true, kStartMs + 1000, 0, false, 0},
      {"minute before the help line", true, kStartMs + 55000, 10000, false, 5000},
      {"before the start: at most a minute", true, kStartMs - 3600000, -1, false,
       kLongestCheckMs},
      {"status off: never", false, kStartMs + 1000, 10000, false, -1},
      {"status off, DCD watched: every second", false, kStartMs, -1, true, kDcdCheckMs},
      {"DCD before the minute", true, kStartMs + 1000, -1, true, kDcdCheckMs},
      {"the minute before DCD", true, kStartMs + 59600, -1, true, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFacts facts;
    facts.status_on = c.status_on;
    facts.start_ms = kStartMs;
    facts.now_ms = c.now_ms;
    facts.help_left_ms = c.help_left_ms;
    facts.watch_dcd = c.watch_dcd;
    EXPECT_EQ(MsUntilNextCheck(facts), c.expected);
  }
}

}  // namespace
