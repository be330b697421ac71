#include "door/write_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMinute = 60000;

// A caller takes `bytes` every `every_ms` from the start (none when every_ms is 0);
// the first moment the rule finds it stalled, looked at as a write's wait would: after
// each take and whenever the verdict said to look again. -1: never within `for_ms`.
int64_t StalledAt(int64_t every_ms, int64_t bytes, int64_t for_ms) {
  WriteProgress progress(kMinute, 0);
  int64_t now = 0;
  int64_t next_take = every_ms > 0 ? every_ms : -1;
  for (int looks = 0; looks < 100000; ++looks) {
    int64_t until = progress.MsUntilStalled(now);
    if (until <= 0) return now;
    int64_t wake = now + until;
    if (next_take >= 0 && next_take <= wake) {
      now = next_take;
      // A stall that fell due before this take was found at its own wake.
      if (progress.MsUntilStalled(now) <= 0) return now;
      progress.Took(now, bytes);
      next_take += every_ms;
    } else {
      now = wake;
    }
    if (now > for_ms) return -1;
  }
  ADD_FAILURE() << "the verdict never settles";
  return -2;
}

TEST(WriteProgress, AStalledCallerIsJudgedByProgressNotAnyProgress) {
  struct Case {
    const char* name;
    int64_t every_ms;
    int64_t bytes;
    int64_t stalled_at;  // -1: served for the ten minutes looked at
  };
  const Case cases[] = {
      {"takes nothing: a minute", 0, 0, kMinute},
      {"a few hundred bytes about once a minute", 55000, 300, kMinute},
      {"a few bytes every second", 1000, 10, kMinute},
      {"just over the floor: 1,080 a minute", 1000, 18, -1},
      {"just under the floor: 1,020 a minute", 6000, 102, kMinute},
      {"300 bit/s: 30 bytes a second", 1000, 30, -1},
      {"a screen at once, now and then", 50000, 4000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StalledAt(c.every_ms, c.bytes, 10 * kMinute), c.stalled_at);
  }
}

TEST(WriteProgress, WhatWasTakenCountsForAWholeWindowAfterIt) {
  WriteProgress progress(kMinute, 0);
  progress.Took(10000, 5000);
  EXPECT_EQ(progress.MsUntilStalled(10000), kMinute) << "a whole window of waiting first";
  EXPECT_EQ(progress.MsUntilStalled(kMinute), 10000) << "then until the burst is a minute old";
  EXPECT_LE(progress.MsUntilStalled(70000), 0);
}

TEST(WriteProgress, ABusyCallerWhoFallsSilentIsStalledAWindowLater) {
  WriteProgress progress(kMinute, 0);
  for (int64_t t = 0; t < 10 * kMinute; ++t) progress.Took(t, 1);  // a byte a millisecond
  EXPECT_GT(progress.MsUntilStalled(10 * kMinute), 0);
  EXPECT_LE(progress.MsUntilStalled(11 * kMinute), 0);
}

}  // namespace
