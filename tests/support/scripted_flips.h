// A stand-in for the keeper's flips: draws taken from a script, with every range asked
// for and every reseed counted. A draw the script does not hold fails the test: a script
// that no longer fits the scene must not pass on a made-up draw.
#pragma once

#include <deque>
#include <vector>

#include "module/flip_source.h"

class ScriptedFlips : public FlipSource {
 public:
  explicit ScriptedFlips(std::deque<int> draws) : draws_(std::move(draws)) {}
  void Reseed() override { ++reseeds; }
  // Fails the running test when the script holds a draw outside the range.
  int Draw(int count) override;
  int reseeds = 0;
  std::vector<int> counts;

 private:
  std::deque<int> draws_;
};
