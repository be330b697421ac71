#include "module/visit_flow.h"

#include <unistd.h>

#include "door/door_kit.h"
#include "hostio/sgr.h"
#include "door/event_loop.h"
#include "module/color_text.h"
#include "hostio/end_module.h"
#include "hostio/game_files.h"
#include "hostio/stderr_text.h"
#include "module/hut_scene.h"

namespace {

constexpr std::string_view kProductName = "Kelvarn";
// The version the game's texts name; the build's own (--version) may move on without it.
constexpr std::string_view kGameTextVersion = "1.0";
constexpr int kStatusFore = 14;  // yellow
constexpr int kStatusBack = 1;   // blue
constexpr int kNotStartedPauseMs = 1000;

void ShowLockedDoor(Door& door) {
  door.ClearScreen();
  ColorWriteLn(door, "`2As you approach the door of the hut, you realize that it is");
  ColorWriteLn(door, "locked.  Maybe tommorow it will be open again....");
  MorePrompt(door);
}

}  // namespace

void ShowNotStartedByHost() {
  // There is no local screen yet: the text goes to standard error, coloured only when
  // that is a terminal.
  bool tty = ::isatty(STDERR_FILENO) == 1;
  std::string text;
  if (tty) text += "\x1b[2J\x1b[H" + AbsoluteColorSequence(2);
  text += std::string(kProductName) + " " + std::string(kGameTextVersion) + "\n\n";
  text += std::string(kProductName) + " must be run through LORD!!";
  if (tty) text += "\x1b[0m";
  WriteStderr(text);
  PauseMs(kNotStartedPauseMs);
}

void RunVisit(DoorRun& door, Visit& visit, std::string_view node_arg, FlipSource& flips) {
  LoadPlayer(visit.player, door.Settings().RecordLine, DropFileName(node_arg));
  door.SetPlayer(visit.player.RecordNumber, PlayerName(visit.player.record));
  if (VisitedToday(visit.visits, visit.player.RecordNumber, Today())) {
    ShowLockedDoor(door);
    visit.outcome.end = EndKind::kLockedDoor;
    return;
  }
  SceneContext scene{door, visit.player.record, flips, visit.outcome};
  VisitHut(scene);
}

void VisitHut(SceneContext& scene) {
  SceneEnd end = HutScene(scene);
  scene.outcome.end = end == SceneEnd::kTurnedBack ? EndKind::kTurnedBack : EndKind::kFinished;
  // A player who turned back has nothing more of the visit: on to the exit handler. After
  // the farewell the run ends as every visit does, once back in RunKelvarn.
  if (end == SceneEnd::kTurnedBack) EndModule(0);
}

void FinishVisit(DoorRun& door, Visit& visit) {
  door.SetVisitOutcome(visit.outcome);
  SavePlayer(visit.player);
  MarkVisited(visit.visits, visit.player.RecordNumber, Today());
}

void RunKelvarn(const std::vector<std::string>& args) {
  ClockFlipSource flips;
  RunKelvarn(args, flips);
}

void RunKelvarn(const std::vector<std::string>& args, FlipSource& flips) {
  if (args.empty()) {
    ShowNotStartedByHost();
    EndModule(0);
  }
  std::shared_ptr<DoorRun> door = StartDoorKit(args);
  door->SetProgramName(kProductName);
  door->SetStatusColors(kStatusFore, kStatusBack);
  door->SetLocalAnsi(true);

  // The visit lives as long as the handler that saves it; the kit's own handler is
  // already on the chain, ours runs first and hands on to it.
  auto visit = std::make_shared<Visit>();
  InstallExitHandler([door, visit] { FinishVisit(*door, *visit); });
  RunVisit(*door, *visit, args[0], flips);
  EndModule(0);
}
