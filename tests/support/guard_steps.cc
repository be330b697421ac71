/*
 * Replaces the guard's real waiting with a counter and a clock that moves only when a wait is
 * taken. CountedWait and StepClock are plain functions, so they share their state through
 * g_guard_steps, which ScopedGuardSteps saves, resets and restores.
 */
#include "tests/support/guard_steps.h"

#include <gtest/gtest.h>

#include <utility>

GuardSteps g_guard_steps;

namespace {

void CountedWait(void*, int, int timeout_ms) {
  EXPECT_EQ(timeout_ms, kGuardStepMs);
  // Zero counts as an early wake; only a negative value means the whole step passes.
  int took = g_guard_steps.woken_after_ms;
  g_guard_steps.now_ms += took >= 0 ? took : timeout_ms;
  ++g_guard_steps.waits;
  // Called last, so the hook sees the clock and the count with this wait included.
  if (g_guard_steps.on_wait) g_guard_steps.on_wait(g_guard_steps.waits);
}

int64_t StepClock() { return g_guard_steps.now_ms; }

}  // namespace

::testing::AssertionResult AboutHalfASecond(int64_t waited_ms) {
  if (waited_ms >= 400 && waited_ms <= 600) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "broken after " << waited_ms << " ms, not about half a second";
}

::testing::AssertionResult AfterTenSeconds(int64_t waited_ms) {
  // At the first look at or past 10 s: within one step of it.
  if (waited_ms >= 10000 && waited_ms <= 10000 + kGuardStepMs) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gave up after " << waited_ms << " ms, not 10 s";
}

ScopedGuardSteps::ScopedGuardSteps()
    : previous_(std::exchange(g_guard_steps, GuardSteps{})),
      wait_({CountedWait, nullptr}),
      clock_(StepClock) {}

ScopedGuardSteps::~ScopedGuardSteps() { g_guard_steps = std::move(previous_); }
