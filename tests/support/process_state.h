// Process-wide state a test changes for one scope and puts back as found: the umask and
// a signal's disposition. They belong to the process, so a test that failed half-way
// must not leave them to the tests after it.
#pragma once

#include <signal.h>
#include <sys/types.h>

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The signal handled by handler (SIG_IGN, SIG_DFL or a function) for one scope.
class ScopedSignalHandler {
 public:
  ScopedSignalHandler(int signal_number, void (*handler)(int));
  ~ScopedSignalHandler();
  ScopedSignalHandler(const ScopedSignalHandler&) = delete;
  ScopedSignalHandler& operator=(const ScopedSignalHandler&) = delete;

 private:
  int signal_number_;
  struct sigaction previous_;
};
