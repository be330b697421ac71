// kelvarn-watch: makes the terminal it runs on a node's sysop console for as long as the
// sysop likes (kelvarn-watch NODE), or lists the nodes in play (kelvarn-watch alone).
// Run in the game directory. See watcher/relay.h.
#include <unistd.h>

#include <string>
#include <string_view>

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

void Print(std::string_view text) {
  std::string_view left = text;
  while (!left.empty()) {
    ssize_t n = ::write(1, left.data(), left.size());
    if (n <= 0) return;
    left.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return ListNodes();
  std::string_view first = argv[1];
  if (argc == 2 && first == "--help") {
    Print(kUsage);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    Print("kelvarn-watch 1.0\n");
    return 0;
  }
  if (argc > 2) {
    WriteStderr("kelvarn-watch: one node at a time\n" + std::string(kUsage));
    return 1;
  }
  return WatchNode(first);
}
