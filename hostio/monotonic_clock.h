// The monotonic clock (CLOCK_MONOTONIC) in milliseconds: the clock a run's time is
// counted on, so that a step of the wall clock moves nothing of it.
#pragma once

#include <cstdint>

int64_t MonotonicClockMs();
