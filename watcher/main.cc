// kelvarn-watch: makes the terminal it runs on a node's sysop console for as long as the
// sysop likes (kelvarn-watch NODE), or lists the nodes in play (kelvarn-watch alone).
// Run in the game directory. See watcher/relay.h.
#include <string>
#include <string_view>

#include "hostio/fault_restore.h"
#include "hostio/file_mode.h"
#include "hostio/program_info.h"
#include "hostio/stderr_text.h"
#include "watcher/relay.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: kelvarn-watch [NODE]\n"
    "Watch a node's visit from this terminal, as that node's sysop console.\n"
    "Run it in the game directory.\n"
    "\n"
    "  kelvarn-watch         list the nodes in play: node, caller, player, minutes left\n"
    "  kelvarn-watch NODE    attach this terminal to NODE's visit (one without a console\n"
    "                        of its own); Ctrl-] gives the terminal back and the visit\n"
    "                        goes on without a console\n"
    "  kelvarn-watch --help     show this text\n"
    "  kelvarn-watch --version  show the version\n"
    "\n"
    "The sysop's keys work as on any console: F1 help, F2 chat, F7 +5 minutes,\n"
    "F8 -5 minutes, F10 end the game. A run admits watchers of its own user and root.\n";

}  // namespace

int main(int argc, char** argv) {
  if (int code = AnswerInfoRequest(argc, argv, "kelvarn-watch", kUsage); code >= 0) return code;
  KeepOwnerBitsOutOfUmask();
  // Whatever terminal the relay takes is put back if the watcher itself faults.
  RestoreOnFaultSignals();
  if (argc == 1) return ListNodes();
  if (argc > 2) {
    WriteStderr("kelvarn-watch: one node at a time\n" + std::string(kUsage));
    return 1;
  }
  return WatchNode(argv[1]);
}
