#include "door/run_clock.h"

#include "door/event_loop.h"
#include "hostio/monotonic_clock.h"

namespace {

class SystemClock final : public RunClock {
 public:
  int64_t NowMs() const override { return MonotonicMs(); }
  void Pause(int ms) override { PauseMs(ms); }
  void LetTimePass(int timeout_ms) override {
    EventLoop loop;
    loop.AddDeadlineAfter(timeout_ms, MonotonicClockMs);
    loop.WaitOnce();
  }
};

}  // namespace

RunClock& SystemRunClock() {
  static SystemClock clock;
  return clock;
}
