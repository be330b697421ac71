// One run of the module: start-up, the once-a-day gate, the hut, and the exit handler
// that saves the player and marks the visit however the run ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door_kit.h"
#include "door/journal.h"
#include "hostio/player_file.h"
#include "hostio/visit_register.h"
#include "module/flip_source.h"
#include "module/hut_scene.h"

// The module-wide state of a run, alive until the exit handler has finished.
struct Visit {
  PlayerSlot player;
  VisitRegister visits;
  VisitOutcome outcome;
};

// The whole program after the exit chain is set up; args are the command-line arguments
// after the program name. Ends through EndModule.
[[noreturn]] void RunKelvarn(const std::vector<std::string>& args);
// The same with the keeper's flips drawn from `flips`: the program's own source is seeded
// from the time of day, a recorded visit needs the same flips every run.
[[noreturn]] void RunKelvarn(const std::vector<std::string>& args, FlipSource& flips);

// What runs once the door is up and the exit handler is installed: the player is loaded,
// then either the locked door or the hut.
void RunVisit(DoorRun& door, Visit& visit, std::string_view node_arg, FlipSource& flips);

// The hut within the visit: the scene plays, and how it ended becomes the visit's outcome.
// A player who turned back ends the run there (EndModule(0)); after the keeper's farewell
// it returns. Ends the kit raises during the scene pass through as they came.
void VisitHut(SceneContext& scene);

// The module's exit handler: the outcome to the kit's journal (first: a failed save
// abandons the rest of the handler), the record back to player.dat, the mark into
// KELVARN.DAT, each only for what was loaded.
void FinishVisit(DoorRun& door, Visit& visit);

// The text shown when the program was not started with a node number.
void ShowNotStartedByHost();
