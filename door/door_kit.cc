// What the module sees of the kit (door/door_kit.h): the start and the few settings it
// gives; all else is the run's object, door/kit.h.
#include "door/door_kit.h"

#include <unistd.h>

#include "door/kit.h"

namespace {

constexpr int kProgramNameMax = 60;

}  // namespace

DoorKit& TheKit() {
  static DoorKit kit;
  return kit;
}

Door& StartDoorKit(const std::vector<std::string>& args) {
  DoorKit& kit = TheKit();
  kit.Begin();
  NodeSettings settings;
  std::optional<std::string> error = ReadStartupSettings(args, settings);
  // Set when the configuration was read, even if the drop file then failed.
  kit.journal.socket_path = settings.Journal;
  if (!args.empty()) kit.journal.node = args[0];
  if (error) kit.FailStartup(*error);
  kit.node_arg = args[0];
  return kit.Connect(settings, STDIN_FILENO, STDOUT_FILENO);
}

Door& StartDoorKitFrom(const NodeSettings& settings, int stdio_in, int stdio_out) {
  DoorKit& kit = TheKit();
  kit.Begin();
  kit.journal.socket_path = settings.Journal;
  kit.journal.node = std::to_string(settings.NodeNumber);
  return kit.Connect(settings, stdio_in, stdio_out);
}

const NodeSettings& DoorSettings() { return TheKit().settings; }

void SetProgramName(std::string_view name) {
  DoorKit& kit = TheKit();
  kit.program_name = std::string(name.substr(0, kProgramNameMax));
  if (kit.started) kit.RefreshStatusNow();
}

void SetStatusColors(int fore, int back) {
  DoorKit& kit = TheKit();
  kit.status.attr = StatusAttr(fore, back);
  if (kit.started) kit.RefreshStatusNow();
}

void SetLocalAnsi(bool on) { TheKit().local_ansi = on; }

void SetPlayer(int record_number, std::string_view name) { TheKit().SetPlayer(record_number, name); }

void SetVisitOutcome(const VisitOutcome& outcome) {
  JournalNoteOutcome(TheKit().journal, outcome);
}

const LocalScreen& DoorLocalScreen() { return TheKit().screen; }
