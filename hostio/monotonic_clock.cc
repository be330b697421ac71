#include "hostio/monotonic_clock.h"

#include <time.h>

namespace {

int64_t (*g_run_clock)() = nullptr;

}  // namespace

int64_t MonotonicClockMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicMs() { return g_run_clock ? g_run_clock() : MonotonicClockMs(); }

void SetClockForTests(int64_t (*monotonic_ms)()) { g_run_clock = monotonic_ms; }
