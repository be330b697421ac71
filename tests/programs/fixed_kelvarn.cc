// The module with its clocks and its flips fixed, for the recorded visits
// (tests/e2e/recorded_visits_e2e_test.cc): the same arguments, files and keys give the
// same bytes on every run.
//
//   FIXED_FLIPS="90 117" fixed_kelvarn NODE [switches]
//
// FIXED_FLIPS lists the keeper's draws in order; a draw the list does not hold, or one out
// of the range asked for, aborts the run, so a script that no longer fits the visit fails
// loudly instead of recording something else.
//
// The clocks: the kit's monotonic clock stands still, so the status row and the time limit
// are looked at only when a key or the sysop asks, F1's help line never runs out and an
// idle guard never sees time pass; the kit's wall clock and the wall clock read without a
// seam (the drop file's start time, today's date for the register) are one fixed second
// of 15 June 2024, so the caller's minutes are the drop file's and the sysop's. The run's
// real waits (the fixed pauses, the link's and the lock file's bounds) keep the real
// monotonic clock.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "door/supervisor.h"
#include "hostio/end_module.h"
#include "hostio/file_mode.h"
#include "hostio/monotonic_clock.h"
#include "module/flip_source.h"
#include "module/visit_flow.h"

namespace {

constexpr time_t kFixedWallSeconds = 1718452800;  // 2024-06-15 12:00:00 UTC

// The kit's clock stands still at the moment the program began, which lies before the
// moment the drop file's minutes are counted from: so no time is ever used, whatever
// the machine's load.
int64_t g_frozen_ms = 0;
int64_t FixedMonotonicMs() { return g_frozen_ms; }

class ListedFlips : public FlipSource {
 public:
  explicit ListedFlips(const char* script) {
    std::istringstream in(script != nullptr ? script : "");
    int draw;
    while (in >> draw) draws_.push_back(draw);
  }
  void Reseed() override {}
  int Draw(int count) override {
    if (draws_.empty() || draws_.front() < 0 || draws_.front() >= count) {
      std::fprintf(stderr, "fixed_kelvarn: FIXED_FLIPS has no draw below %d here\n", count);
      std::abort();
    }
    int draw = draws_.front();
    draws_.pop_front();
    return draw;
  }

 private:
  std::deque<int> draws_;
};

}  // namespace

// The wall clock for every reader in this program, seam or none: these definitions take
// the place of the C library's for all code linked into it. Other clocks are the
// kernel's.
extern "C" time_t time(time_t* out) noexcept {
  if (out != nullptr) *out = kFixedWallSeconds;
  return kFixedWallSeconds;
}

extern "C" int clock_gettime(clockid_t clock, timespec* out) noexcept {
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
    out->tv_sec = kFixedWallSeconds;
    out->tv_nsec = 0;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, out));
}

int main(int argc, char** argv) {
  g_frozen_ms = MonotonicClockMs();
  ScopedClock frozen(FixedMonotonicMs);
  KeepOwnerBitsOutOfUmask();
  ListedFlips flips(std::getenv("FIXED_FLIPS"));
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunWithExitChain([&] { RunKelvarn(args, flips); });
}
