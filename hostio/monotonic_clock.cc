#include "hostio/monotonic_clock.h"

#include <time.h>

int64_t MonotonicClockMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}
