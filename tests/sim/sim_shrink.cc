/*
 * Shrinks by greedy search: Shrink runs the case once for the invariant it breaks, then tries each
 * of Cuts on a copy and replays that in a fresh World through FirstBreak. A copy that breaks the
 * same invariant becomes the new starting point, and passes over the cuts repeat until one keeps
 * nothing.
 */
#include "tests/sim/sim_shrink.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "tests/sim/sim_world.h"

namespace {

std::string FirstBreak(const Config& config) {
  World world(config, false, nullptr);
  Outcome outcome = world.RunAll();
  return outcome.hard.empty() ? "" : outcome.hard.front().invariant;
}

// Each cut makes the case smaller or simpler; false when it cannot apply.
std::vector<std::function<bool(Config&)>> Cuts() {
  std::vector<std::function<bool(Config&)>> cuts;
  // Halves, but not below the floor: with floor 1, 9 visits go to 4, 2 and 1. The step cut below
  // takes off one, for cases where half is too few.
  auto lower = [](int Config::*field, int floor) {
    return [field, floor](Config& c) {
      if (c.*field <= floor) return false;
      c.*field = std::max(floor, c.*field / 2 == c.*field ? c.*field - 1 : c.*field / 2);
      return true;
    };
  };
  auto step = [](int Config::*field, int floor) {
    return [field, floor](Config& c) {
      if (c.*field <= floor) return false;
      --(c.*field);
      return true;
    };
  };
  cuts.push_back(lower(&Config::visits, 1));
  cuts.push_back(step(&Config::visits, 1));
  cuts.push_back(step(&Config::nodes, 1));
  cuts.push_back([](Config& c) {
    if (c.machines <= 1) return false;
    --c.machines;
    // clients and offsets_s have one element per machine, so they shrink with the count.
    c.clients.resize(static_cast<size_t>(c.machines));
    c.offsets_s.resize(static_cast<size_t>(c.machines));
    return true;
  });
  cuts.push_back(step(&Config::players, 1));
  for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) {
    cuts.push_back([f](Config& c) {
      if (!c.Has(static_cast<Fault>(f))) return false;
      c.faults &= ~(1u << f);
      return true;
    });
  }
  cuts.push_back([](Config& c) { return std::exchange(c.register_elsewhere, false); });
  cuts.push_back([](Config& c) {
    bool any = false;
    // The exchange stands left of || so that it runs for every element; with any first, the loop
    // would stop resetting after the first hit.
    for (int& o : c.offsets_s) any = std::exchange(o, 0) != 0 || any;
    return any;
  });
  cuts.push_back([](Config& c) {
    bool any = false;
    for (Client& client : c.clients) any = std::exchange(client, Client::kLocal) != Client::kLocal || any;
    return any;
  });
  return cuts;
}

}  // namespace

int Shrink(Config config, const std::string& mutation) {
  std::string invariant = FirstBreak(config);
  if (invariant.empty()) {
    std::printf("seed %llu breaks nothing: nothing to shrink\n", static_cast<unsigned long long>(config.seed));
    return 0;
  }
  std::printf("seed %llu breaks %s with %s\n", static_cast<unsigned long long>(config.seed),
              invariant.c_str(), Overrides(config).c_str());
  int tries = 0;
  // A kept cut can make one refused earlier work, so the whole list is tried again after any
  // success.
  for (bool cut_any = true; cut_any;) {
    cut_any = false;
    for (const auto& cut : Cuts()) {
      Config smaller = config;
      if (!cut(smaller)) continue;
      ++tries;
      if (FirstBreak(smaller) != invariant) continue;
      config = smaller;
      cut_any = true;
    }
  }
  std::printf("minimal after %d tries: kelvarn-sim --seed %llu --set '%s'%s%s\n", tries,
              static_cast<unsigned long long>(config.seed), Overrides(config).c_str(),
              mutation.empty() ? "" : " --mutate ", mutation.c_str());
  // The dash keeps the mutation's field filled when there is none.
  std::printf("regressions line: %llu %s %s %s\n", static_cast<unsigned long long>(config.seed),
              Overrides(config).c_str(), mutation.empty() ? "-" : mutation.c_str(), invariant.c_str());
  return 1;
}
