/*
 * Builds and compares signal sets one signal number at a time.
 */
#include "hostio/signal_sets.h"

#include <initializer_list>

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,
                SIGXCPU, SIGSTKFLT}) {
    sigaddset(&set, s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

bool SetsMeet(const sigset_t& a, const sigset_t& b) {
  // Numbering starts at 1; sigismember gives -1 for a number it rejects, which counts as absent.
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&a, s) == 1 && sigismember(&b, s) == 1) return true;
  }
  return false;
}
