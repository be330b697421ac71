#include "door/run_clock.h"

#include "door/event_loop.h"
#include "hostio/monotonic_clock.h"

namespace {

class SystemClock final : public RunClock {
 public:
  int64_t NowMs() const override { return MonotonicMs(); }
  void Pause(int ms) override { PauseMs(ms); }
  // A wait of the signals alone, bounded by the time.
  void LetTimePass(int timeout_ms) override { WaitForFile(-1, 0, timeout_ms); }
};

}  // namespace

RunClock& SystemRunClock() {
  static SystemClock clock;
  return clock;
}
