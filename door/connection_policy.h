// Who is where in a run: which link carries the caller and which terminal is the sysop's
// console, from the node's DEVICE, CONSOLE and TELNET and the facts of the run. A pure
// function: the kit gathers the facts, asks once, and opens what the plan names. The
// table it implements, the one copy of it, is "Who is where" in docs/door.md.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "hostio/node_settings.h"

// What the run finds before it opens anything. The two looks at standard input are
// asked for only when the settings leave the answer open, so a run makes no system call
// for a fact its plan does not depend on.
struct RunFacts {
  bool remote = false;                      // the drop file names a remote call
  std::function<bool()> stdin_is_terminal;  // standard input is a terminal
  std::function<bool()> stdio_is_tcp;       // standard input is a TCP stream socket
};

enum class LinkChoice { kNone, kStdio, kDevice };
enum class ConsoleChoice {
  kHeadless,     // the screen is kept but drawn nowhere, no local keys
  kOwnTerminal,  // the program's own standard input/output
  kPath,         // the CONSOLE terminal
};

struct ConnectionPlan {
  LinkChoice link = LinkChoice::kNone;
  std::string device_path;  // kDevice
  bool telnet = false;      // the link speaks telnet
  ConsoleChoice console = ConsoleChoice::kHeadless;
  std::string console_path;  // kPath
  // A start-up error instead of a plan (a local call with CONSOLE NONE: no keyboard).
  std::optional<std::string> error;
  bool operator==(const ConnectionPlan&) const = default;
};

ConnectionPlan PlanConnection(const DeviceSetting& device, const ConsoleSetting& console,
                              TelnetSetting telnet, const RunFacts& run);
