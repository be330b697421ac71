// kelvarn-install: the sysop's menu that adds the module's entry to the game's module
// list 3RDPARTY.DAT in the current directory, or removes it together with KELVARN.DAT.
// Arguments are ignored, but for --help and --version. Exit code 0 on Quit; after a
// failed operation, its error number.
#include <signal.h>

#include <string>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/file_mode.h"
#include "hostio/program_info.h"
#include "hostio/signal_sets.h"
#include "installer/install_console.h"
#include "installer/menu.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: kelvarn-install\n"
    "       kelvarn-install --help | --version\n"
    "\n"
    "The sysop's menu for Kelvarn, run in the game directory: I adds the module's\n"
    "entry to 3RDPARTY.DAT (creating the list if need be), U removes every entry\n"
    "together with KELVARN.DAT, Q quits. Other arguments are ignored.\n"
    "\n"
    "Exit code 0 on Q; a DOS error number after a failed operation (100 when the\n"
    "input ends while an answer is wanted).\n";

// An error report is not shown in the menu's green either.
void ReportWithColorReset(void*, const std::string& text) {
  ConsoleResetColor();
  WriteReportToStderr(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = AnswerInfoRequest(argc, argv, "kelvarn-install", kHelp); code >= 0) return code;
  KeepOwnerBitsOutOfUmask();
  // A closed screen or a full disk must fail the write that meets it (101, with a
  // report), not kill the program silently; a stray SIGIO ends nothing either.
  for (int signal_number : kIgnoredSignals) ::signal(signal_number, SIG_IGN);
  ResetColorOnEndingSignals();
  SetErrorReportSink({ReportWithColorReset, nullptr});
  return RunWithExitChain([] {
    InstallExitHandler(ConsoleResetColor);
    RunMenu();
  });
}
