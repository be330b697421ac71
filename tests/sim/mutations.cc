// The one mutation the simulator has switched on, for its build of the host interface.
#include "tests/sim/mutations.h"

#include <array>
#include <optional>

namespace {

struct Named {
  const char* name;
  Mutation mutation;
};

// The size must match the rows: a spare slot would hold a null name, which SwitchOnMutation would
// compare with a string.
constexpr std::array<Named, 5> kMutations = {{
    {"save-without-reread", Mutation::kSaveWithoutReread},
    {"delete-lock-without-look", Mutation::kDeleteLockWithoutLook},
    {"mark-without-guard", Mutation::kMarkWithoutGuard},
    {"refused-create-as-absent", Mutation::kRefusedCreateAsAbsent},
    {"ignore-stale-age", Mutation::kIgnoreStaleAge},
}};

// Empty while no mutation is on; Mutated then answers false for each one.
std::optional<Mutation> g_on;

}  // namespace

bool Mutated(Mutation mutation) { return g_on && *g_on == mutation; }

std::vector<std::string> MutationNames() {
  std::vector<std::string> names;
  for (const Named& m : kMutations) names.push_back(m.name);
  return names;
}

bool SwitchOnMutation(const std::string& name) {
  // Cleared first, so an unknown name leaves no mutation on and the empty name counts as success.
  g_on.reset();
  if (name.empty()) return true;
  for (const Named& m : kMutations) {
    if (name == m.name) g_on = m.mutation;
  }
  return g_on.has_value();
}
