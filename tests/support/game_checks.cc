#include "tests/support/game_checks.h"

::testing::AssertionResult NoLocksIn(const ScratchDir& dir) {
  for (const char* lock : {"player.daX", "KELVARN.DAX"}) {
    if (dir.Exists(lock)) return ::testing::AssertionFailure() << lock << " was left behind";
  }
  return ::testing::AssertionSuccess();
}
