// A stand-in for the keeper's flips: draws taken from a script (0 once it runs out), with
// every range asked for and every reseed counted.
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
