// Where the keeper's flips and the warrior's gains come from.
#pragma once

#include <random>

class FlipSource {
 public:
  virtual ~FlipSource() = default;
  // Called before each flip.
  virtual void Reseed() = 0;
  // A whole number from 0 to count - 1, each with equal chance (count >= 1).
  virtual int Draw(int count) = 0;
};

// Seeded from the time of day at every Reseed.
class ClockFlipSource : public FlipSource {
 public:
  void Reseed() override;
  int Draw(int count) override;

 private:
  std::mt19937 engine_;
};
