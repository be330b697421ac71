// The module with its clocks and its flips fixed, for the recorded visits
// (tests/e2e/recorded_visits_e2e_test.cc): the same arguments, files and keys give the
// same bytes on every run.
//
//   FIXED_FLIPS="90 117" [FIXED_MINUTE_MS=1000 [FIXED_STEP_MS=0]] fixed_kelvarn NODE [switches]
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
//
// FIXED_MINUTE_MS=N sets the kit's monotonic clock going instead, fast: a minute of it
// lasts N real milliseconds, so an idle guard or a time limit of minutes ends in seconds.
// A wait on that clock is computed in its own milliseconds but slept in real ones, so
// every sleep of the run is cut into steps of at most kStepMs, after each of which the
// run looks at its clocks again, as it does after any early wake. The real waits keep
// their real length: they look at the real clock after each step.
//
// FIXED_STEP_MS=0 leaves the sleeps whole: a wait for the next minute of the fast clock
// then lasts that many real milliseconds, as an unstepped run's would, so a test can
// tell a run that looks at its clocks on an early wake (SIGCONT) from one that does not.
#include <poll.h>
#include <signal.h>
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

int64_t g_step_ms = 5;    // 0: sleeps are not cut into steps
int64_t g_minute_ms = 0;  // 0: the kit's clock stands still
int64_t FastMonotonicMs() {
  return g_frozen_ms + (MonotonicClockMs() - g_frozen_ms) * 60000 / g_minute_ms;
}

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

// Every sleep of the run, in steps while the kit's clock runs fast (the kernel's call
// otherwise). The signal mask goes with each step, so signals still reach the run only
// inside its waits.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                     const sigset_t* mask) noexcept {
  const timespec step = {0, static_cast<long>(g_step_ms) * 1000000L};
  timespec left;  // the kernel writes what is left back into it, as the C library's copy
  timespec* bound = nullptr;
  if (timeout != nullptr) {
    left = *timeout;
    bound = &left;
  }
  if (g_minute_ms > 0 && g_step_ms > 0 && (bound == nullptr || left.tv_sec > 0 || left.tv_nsec > step.tv_nsec)) {
    left = step;
    bound = &left;
  }
  return static_cast<int>(::syscall(SYS_ppoll, fds, count, bound, mask, _NSIG / 8));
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
  if (const char* minute = std::getenv("FIXED_MINUTE_MS")) g_minute_ms = std::atoll(minute);
  if (const char* step = std::getenv("FIXED_STEP_MS")) g_step_ms = std::atoll(step);
  ScopedClock fixed(g_minute_ms > 0 ? FastMonotonicMs : FixedMonotonicMs);
  KeepOwnerBitsOutOfUmask();
  ListedFlips flips(std::getenv("FIXED_FLIPS"));
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunWithExitChain([&] { RunKelvarn(args, flips); });
}
