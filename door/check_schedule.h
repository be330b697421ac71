// When a key wait next has to look at the clock: the sysop's status row and the caller's
// time limit change only at a minute boundary of the time used and when F1's help line
// runs out, so an idle prompt sleeps until the first of those. A DEVICE whose DCD line
// is watched has no event for a dropped carrier and is looked at once a second.
//
// The time used is counted on the monotonic clock from StartClock, so the minute
// boundaries are exact and no step of the wall clock moves them.
#pragma once

#include <cstdint>

constexpr int64_t kDcdCheckMs = 1000;
// The longest sleep between looks even when nothing is due.
constexpr int64_t kLongestCheckMs = 60000;

struct CheckFacts {
  bool status_on = true;     // STATUS OFF: no row and no time limit to look after
  int64_t start_ms = 0;      // when the caller's minutes were read (StartClock)
  int64_t now_ms = 0;        // the same clock now
  int64_t help_left_ms = -1; // until F1's help line runs out (0: it has); -1: not shown
  bool watch_dcd = false;
};

// Milliseconds until the next look (0: now); -1 when nothing will ever be due.
int64_t MsUntilNextCheck(const CheckFacts& facts);
