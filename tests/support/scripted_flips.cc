/*
 * Answers each draw from the front of the script and records its range.
 */
#include "tests/support/scripted_flips.h"

#include <gtest/gtest.h>

int ScriptedFlips::Draw(int count) {
  counts.push_back(count);
  int v = draws_.empty() ? 0 : draws_.front();
  if (!draws_.empty()) draws_.pop_front();
  EXPECT_LT(v, count);
  return v;
}
