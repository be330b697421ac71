#include "tests/support/guard_steps.h"

#include <gtest/gtest.h>

#include "hostio/file_guard.h"

GuardSteps g_guard_steps;

namespace {

void CountedWait(int, int timeout_ms) {
  EXPECT_EQ(timeout_ms, kGuardStepMs);
  int took = g_guard_steps.woken_after_ms;
  g_guard_steps.now_ms += took >= 0 ? took : timeout_ms;
  ++g_guard_steps.waits;
  if (g_guard_steps.on_wait) g_guard_steps.on_wait(g_guard_steps.waits);
}

int64_t StepClock() { return g_guard_steps.now_ms; }

}  // namespace

void UseGuardSteps() {
  g_guard_steps = GuardSteps{};
  SetGuardWait(CountedWait);
  SetGuardClock(StepClock);
}

void StopGuardSteps() {
  SetGuardWait(nullptr);
  SetGuardClock(nullptr);
  g_guard_steps = GuardSteps{};
}
