/*
 * Looks at the files a run left in its scratch directory.
 */
#include "tests/support/game_checks.h"

#include "tests/support/fixed_run.h"

::testing::AssertionResult NoLocksIn(const ScratchDir& dir) {
  for (const char* lock : {"player.daX", "KELVARN.DAX"}) {
    if (dir.Exists(lock)) return ::testing::AssertionFailure() << lock << " was left behind";
  }
  return ::testing::AssertionSuccess();
}

bool MarkedOnTheFixedDay(const ScratchDir& dir, int record) {
  std::string reg = dir.Read("KELVARN.DAT");
  // The size is tested first, so the indexing after it stays inside the string. The key is stored
  // low byte first: 2045 is FD 07.
  return reg.size() == 152 &&
         (static_cast<uint8_t>(reg[0]) | (static_cast<uint8_t>(reg[1]) << 8)) == FixedDayKey() &&
         reg[2 + record] == 1;
}
