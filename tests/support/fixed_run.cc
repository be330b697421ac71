/*
 * Prepares the environment for a run of the fixed program; try_emplace lets a test's earlier
 * setting stand, while SetRunClock overwrites.
 */
#include "tests/support/fixed_run.h"

#include <time.h>

namespace {

constexpr time_t kFixedDay = 1718452800;  // 2024-06-15 12:00:00 UTC, fixed_kelvarn's wall clock

}  // namespace

std::string FixedKelvarn(SpawnOptions& o) {
  o.env.try_emplace("TZ", "UTC0");
  o.env.try_emplace("FIXED_FLIPS", kFirstSideFlips);
  return BuiltProgram("fixed_kelvarn");
}

void SetRunClock(SpawnOptions& o, int minute_ms) {
  o.env["FIXED_MINUTE_MS"] = std::to_string(minute_ms);
}

uint16_t FixedDayKey(int days_offset) {
  time_t day = kFixedDay + days_offset * 86400;
  tm utc;
  gmtime_r(&day, &utc);
  // The key is a plain sum: 2024 + 6 + 15 = 2045.
  return static_cast<uint16_t>(utc.tm_year + 1900 + utc.tm_mon + 1 + utc.tm_mday);
}
