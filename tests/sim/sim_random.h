// The simulator's one source of chance: SplitMix64, our own, so that a seed gives the
// same run on every standard library and every build (library distributions differ
// between versions). Every draw goes through Below(), which maps a 64-bit value onto
// [0, n) by a 128-bit multiply, with no library code in between.
#pragma once

#include <cstdint>

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n; n > 0.
  uint64_t Below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
  }
  // lo <= result <= hi.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
  }
  bool OneIn(uint64_t n) { return n > 0 && Below(n) == 0; }
  // An independent stream, for one concern of the run.
  Rng Stream(uint64_t which) { return Rng(Next() ^ (which * 0xd1b54a32d192ed03ull)); }

 private:
  uint64_t state_;
};
