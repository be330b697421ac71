/*
 * Each constructor installs a new umask or signal action and keeps the one the kernel hands back,
 * which the destructor reinstalls, so nested scopes unwind in order.
 */
#include "tests/support/process_state.h"

#include <sys/stat.h>

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(previous_); }

ScopedSignalHandler::ScopedSignalHandler(int signal_number, void (*handler)(int))
    : signal_number_(signal_number), previous_{} {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, &previous_);
}

ScopedSignalHandler::~ScopedSignalHandler() { ::sigaction(signal_number_, &previous_, nullptr); }
