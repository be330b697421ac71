/*
 * Hands out scripted draws front to back, recording the requested range before anything can fail.
 */
#include "tests/support/scripted_flips.h"

#include <gtest/gtest.h>

int ScriptedFlips::Draw(int count) {
  counts.push_back(count);
  if (draws_.empty()) {
    ADD_FAILURE() << "a draw below " << count << " that the script does not hold";
    return 0;
  }
  int v = draws_.front();
  draws_.pop_front();
  EXPECT_LT(v, count);
  return v;
}
