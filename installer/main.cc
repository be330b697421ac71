// kelvarn-install: the sysop's menu that adds the module's entry to the game's module
// list 3RDPARTY.DAT in the current directory, or removes it together with KELVARN.DAT.
// Arguments are ignored. Exit code 0 on Quit; after a failed operation, its error number.
#include <signal.h>

#include "hostio/end_module.h"
#include "installer/menu.h"

int main() {
  // A closed screen or a full disk must fail the write that meets it (101, with a
  // report), not kill the program silently.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  return RunWithExitChain(RunMenu);
}
