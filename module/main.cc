// kelvarn: started by the host game in its directory with the node number.
#include <string>
#include <vector>

#include "hostio/end_module.h"
#include "hostio/file_mode.h"
#include "hostio/program_info.h"
#include "module/visit_flow.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: kelvarn NODE [/N<number>] [/M<suffix>] [/V] [/W]\n"
    "       kelvarn --help | --version\n"
    "\n"
    "The Kelvarn module for LORD: one visit to the hidden hut for the player on node\n"
    "NODE. The game starts it in the game directory, which must hold node<NODE>.dat\n"
    "(or ddplus.ctl), info.<NODE> and player.dat.\n"
    "\n"
    "  /N<number>  node number shown on the sysop's status line (default 1)\n"
    "  /M<suffix>  suffix for the configuration file: 2 /MA reads node2A.dat\n"
    "  /V          the sysop's screen shows a notice instead of the visit\n"
    "  /W          accepted and ignored\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit code 0 for every end of a visit; a DOS error number after a failed file\n"
    "operation.\n";

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more is the exit code of an answered request such as --help; a negative one
  // means a normal run follows.
  if (int code = AnswerInfoRequest(argc, argv, "kelvarn", kHelp); code >= 0) return code;
  // The umask acts at the moment a file is created, so this comes before the run.
  KeepOwnerBitsOutOfUmask();
  // Without the program name, the node number is args[0]; an empty list leads to the not-started
  // notice.
  std::vector<std::string> args(argv + 1, argv + argc);
  // RunKelvarn never returns normally but leaves through EndModule, so the exit code comes from
  // RunWithExitChain.
  return RunWithExitChain([&] { RunKelvarn(args); });
}
