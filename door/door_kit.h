// The door kit: one run's connection to the caller and to the sysop's screen and keys,
// as the module sees it.
//
// StartDoorKit sets a run up and hands the module the run: a `DoorRun`, which is the
// `Door` the module writes and reads through, plus the few settings it gives the run.
// The run lives until its own exit handler has run: it is installed first on the exit
// chain, so it runs after the module's, and it holds the run until then. What a run
// does at its start, while it waits and at its end is docs/door.md's map; what the
// sysop and the caller see of it is the sysop's documentation.
//
// Every end the kit carries out leaves the module's current operation as a ModuleEnd
// (hostio/end_module.h) with exit code 0, and the exit chain runs. Once the exit
// handlers run, nothing the kit does ends anything, and no operation waits on the
// caller; a key read that can never be answered then returns Enter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/journal.h"
#include "door/local_screen.h"
#include "hostio/node_settings.h"

class BytePort;
class RunClock;

class DoorRun : public Door {
 public:
  virtual const NodeSettings& Settings() const = 0;
  // At most 60 characters; shown centred on the status line with " - Node " and the node.
  virtual void SetProgramName(std::string_view name) = 0;
  virtual void SetStatusColors(int fore, int back) = 0;
  // Local output through the ANSI interpreter (on) or as plain characters (off).
  virtual void SetLocalAnsi(bool on) = 0;
  // The player loaded: the name (colour codes and all) is shown when kelvarn-watch lists
  // the nodes; with a journal, the visit's start line goes out now.
  virtual void SetPlayer(int record_number, std::string_view name) = 0;
  // How the module's part of the visit came out, for the journal's end line. The module
  // tells it from its exit handler, before saving; an end the kit saw first (a lost
  // carrier at a prompt, say) is still how the visit ended.
  virtual void SetVisitOutcome(const VisitOutcome& outcome) = 0;
  // What the sysop's screen shows (the model, also when headless).
  virtual const LocalScreen& LocalScreenModel() const = 0;
};

// args[0] is the node argument (the first command-line argument). A start-up error ends
// the program through the exit chain before anything touches standard input/output.
std::shared_ptr<DoorRun> StartDoorKit(const std::vector<std::string>& args);

// What a run is on in place of the system's, for tests that hand in their own: the
// caller's side as a port (door/byte_port.h) or as two descriptors in place of standard
// input/output; the sysop's as a port in place of the console CONSOLE names (a
// terminal's keys and screen; NONE stays headless); and the run's clock
// (door/run_clock.h). A port or clock left null is the system's. They outlive the run.
struct KitSides {
  BytePort* caller = nullptr;
  int caller_in = -1;  // without a caller port
  int caller_out = -1;
  BytePort* sysop = nullptr;
  RunClock* clock = nullptr;
};

// Tests: the same start-up from settings already read, on the sides given. A console
// left unset would be the program's real standard input/output, so tests give CONSOLE a
// path or NONE.
std::shared_ptr<DoorRun> StartDoorKitFrom(const NodeSettings& settings, const KitSides& sides);
