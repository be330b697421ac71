#include "module/flip_source.h"

#include <time.h>

void ClockFlipSource::Reseed() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::seed_seq seed{static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_nsec)};
  engine_.seed(seed);
}

int ClockFlipSource::Draw(int count) {
  // uniform_int_distribution rejects out-of-range draws, so no value is favoured.
  std::uniform_int_distribution<int> range(0, count - 1);
  return range(engine_);
}
