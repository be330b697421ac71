#include "tests/support/guard_steps.h"

#include <gtest/gtest.h>

#include <utility>

GuardSteps g_guard_steps;

namespace {

void CountedWait(void*, int, int timeout_ms) {
  EXPECT_EQ(timeout_ms, kGuardStepMs);
  int took = g_guard_steps.woken_after_ms;
  g_guard_steps.now_ms += took >= 0 ? took : timeout_ms;
  ++g_guard_steps.waits;
  if (g_guard_steps.on_wait) g_guard_steps.on_wait(g_guard_steps.waits);
}

int64_t StepClock() { return g_guard_steps.now_ms; }

}  // namespace

ScopedGuardSteps::ScopedGuardSteps()
    : previous_(std::exchange(g_guard_steps, GuardSteps{})),
      wait_({CountedWait, nullptr}),
      clock_(StepClock) {}

ScopedGuardSteps::~ScopedGuardSteps() { g_guard_steps = std::move(previous_); }
