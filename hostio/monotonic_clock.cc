/*
 * Serves the monotonic clock, the run's clock and the wall clock; the last two go through a global
 * pointer that a test can swap, where null means the real clock.
 */
#include "hostio/monotonic_clock.h"

#include <time.h>

#include <utility>

namespace {

int64_t (*g_run_clock)() = nullptr;
time_t (*g_wall_clock)() = nullptr;

}  // namespace

int64_t MonotonicClockMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut to whole milliseconds: 5 s and 1999999 ns give 5001.
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicMs() { return g_run_clock ? g_run_clock() : MonotonicClockMs(); }

ClockForTests SetClockForTests(ClockForTests monotonic_ms) {
  return std::exchange(g_run_clock, monotonic_ms);
}

time_t WallClockSeconds() { return g_wall_clock ? g_wall_clock() : ::time(nullptr); }

WallClockForTests SetWallClockForTests(WallClockForTests now_seconds) {
  return std::exchange(g_wall_clock, now_seconds);
}
