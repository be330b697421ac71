// The run's clocks. Two are monotonic milliseconds (CLOCK_MONOTONIC), so a step of the
// wall clock moves nothing, and each user says which it counts on:
//
// - MonotonicClockMs, the real clock, always. The bounds that guard the program against
//   a peer that never answers run on it even where a test moves the other: the door
//   kit's fixed pauses, the link's write stall, drain and RIP probe, the console's
//   bounded writes, the lock-file guard's steps (hostio/file_guard.h, which has its own
//   seam), the watcher's waits. A test that moved these would only hide a hang.
// - MonotonicMs, the run's clock: the minutes the caller has used (from the drop file's
//   start, NodeSettings::StartClock), the status row's schedule, the idle guard and a
//   watcher's listing, as the door kit's system clock reads it. A test of a whole
//   program replaces it (SetClockForTests) to run a visit's minutes in no time; a test
//   that starts a run hands that run a clock of its own instead. Nothing that bounds a
//   wait on a peer reads it.
//
// The third is the wall clock, WallClockSeconds (time(2)): only the day rule reads it,
// for today's date and for a register's age where no lock on the file server stamps the
// moment. Tests replace it (SetWallClockForTests) to put a run on a day of their own.
#pragma once

#include <cstdint>
#include <ctime>

#include "hostio/scoped_seam.h"

int64_t MonotonicClockMs();

int64_t MonotonicMs();
// Tests replace the run's clock; nullptr puts the real one back. The setter returns what
// it replaced; tests use the scoped restorer, which puts it back.
using ClockForTests = int64_t (*)();
ClockForTests SetClockForTests(ClockForTests monotonic_ms);
using ScopedClock = ScopedSeam<ClockForTests, SetClockForTests>;

time_t WallClockSeconds();
// Tests replace the wall clock; nullptr puts the real one back, and the one replaced is
// returned.
using WallClockForTests = time_t (*)();
WallClockForTests SetWallClockForTests(WallClockForTests now_seconds);
using ScopedWallClock = ScopedSeam<WallClockForTests, SetWallClockForTests>;
