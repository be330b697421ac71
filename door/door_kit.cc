// The start of a run: the kit's object, handed to the module once it is connected.
#include "door/door_kit.h"

#include <unistd.h>

#include "door/kit.h"

std::shared_ptr<DoorRun> StartDoorKit(const std::vector<std::string>& args) {
  auto kit = std::make_shared<DoorKit>();
  kit->Begin(kit);
  NodeSettings settings;
  std::optional<std::string> error = ReadStartupSettings(args, settings);
  // Set when the configuration was read, even if the drop file then failed.
  kit->NoteJournal(settings.Journal, args.empty() ? std::string() : args[0]);
  if (error) kit->FailStartup(*error);
  kit->SetNodeArg(args[0]);
  kit->Connect(settings, STDIN_FILENO, STDOUT_FILENO);
  return kit;
}

std::shared_ptr<DoorRun> StartDoorKitFrom(const NodeSettings& settings, const KitSides& sides) {
  auto kit = std::make_shared<DoorKit>();
  kit->UseSides(sides);
  kit->Begin(kit);
  kit->NoteJournal(settings.Journal, std::to_string(settings.NodeNumber));
  kit->Connect(settings, sides.caller_in, sides.caller_out);
  return kit;
}
