/*
 * Plays one visit against the simulated files: load a record, ask the register, perhaps raise one
 * reward field, pause, then save and mark. Facts go into run.visit before the write they concern,
 * because the checks read them while that write is under way. A ModuleEnd stops only the step it
 * came from, while a SimCrash leaves RunVisit altogether.
 */
#include "tests/sim/sim_visit.h"

#include <string>

#include "hostio/end_module.h"
#include "hostio/player_file.h"
#include "hostio/player_record.h"
#include "hostio/visit_register.h"
#include "tests/sim/sim_world.h"

namespace {

// The scene: the time a caller spends in the hut, with no lock held.
constexpr int64_t kShortestSceneUs = 20000;
constexpr int64_t kLongestSceneUs = 1500000;

// Only the last report counts, and a run with no reports passes as undone.
bool Undone(const Run& run) {
  return run.reports.empty() || run.reports.back().find("(not undone)") == std::string::npos;
}

}  // namespace

void RunVisit(World& world, Run& run) {
  const Config& config = world.config();
  int record = run.faultless ? 0 : static_cast<int>(run.rng.Below(static_cast<uint64_t>(config.players)));
  run.visit.record = record;
  PlayerSlot slot;
  VisitRegister reg;
  try {
    LoadPlayer(slot, std::to_string(record), "info." + std::to_string(run.node + 1));
    run.visit.day = world.TodayOf(run);
    bool visited = VisitedToday(reg, static_cast<int16_t>(record), run.visit.day);
    run.visit.loaded = reg.Visited;
    // The faultless run raises a field even if its player is marked already, so it has a change to
    // save.
    if (!visited || run.faultless) {
      RecordField field = kRewardFields[run.rng.Below(kRewardFields.size())];
      RaiseField(slot.record, field, static_cast<int>(run.rng.Between(1, 3)));
    }
    world.Pause(run, run.rng.Between(kShortestSceneUs, kLongestSceneUs));
  } catch (const ModuleEnd& end) {
    run.exit_code = end.exit_code;
  }
  // The exit handlers: each runs, whatever way the one before it ended.
  run.in_handlers = true;
  if (slot.is_loaded && !(slot.record == slot.loaded)) {
    run.visit.saving = true;
    for (size_t i = 0; i < kRewardFields.size(); ++i) {
      run.visit.gains[i] = GetField(slot.record, kRewardFields[i]) - GetField(slot.loaded, kRewardFields[i]);
    }
  }
  try {
    SavePlayer(slot);
    world.SaveEnded(run, true, true);
  } catch (const ModuleEnd& end) {
    run.exit_code = end.exit_code;
    world.SaveEnded(run, false, Undone(run));
  } catch (const SimCrash&) {
    // Rethrown, so a dead run never reaches the mark below.
    world.SaveEnded(run, false, false);
    throw;
  }
  try {
    // Asked afresh, since the scene or the save may have run past midnight.
    run.visit.mark_day = world.TodayOf(run);
    run.visit.marking = true;
    MarkVisited(reg, static_cast<int16_t>(record), run.visit.mark_day);
    world.MarkReturned(run);
  } catch (const ModuleEnd& end) {
    run.exit_code = end.exit_code;
  }
}
