// The module as the end-to-end tests run it: tests/programs/fixed_kelvarn, the real
// visit with the keeper's flips taken from a list and the clocks fixed, so that no test
// checks one of two outcomes left to chance, and none can fail across midnight.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/process.h"

// The flips of a visit that flips one coin and cares for no particular outcome: the first
// side comes up, with the least gain.
inline constexpr const char* kFirstSideFlips = "10 0";

// The path of fixed_kelvarn, with its settings added to o.env where a test has not set
// them: the time zone UTC, FIXED_FLIPS kFirstSideFlips, the run's clock standing still.
std::string FixedKelvarn(SpawnOptions& o);
// The run's clock going instead: a minute of it lasts minute_ms real milliseconds, a
// second (kFastMinuteMs) for an idle guard or a time limit of minutes, a minute
// (kRealMinuteMs) for what counts on it in milliseconds (a lone Escape's wait).
inline constexpr int kFastMinuteMs = 1000;
inline constexpr int kRealMinuteMs = 60000;
void SetRunClock(SpawnOptions& o, int minute_ms);

// The register's date key of fixed_kelvarn's day, 15 June 2024 (days_offset days away).
uint16_t FixedDayKey(int days_offset = 0);
