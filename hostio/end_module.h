// Ending a program and the chain of exit handlers.
//
// Every end of a run is a ModuleEnd exception carrying the exit code. RunWithExitChain
// catches it and then runs the installed exit handlers, the most recently installed
// first. A handler is taken off the chain before it runs, so it can never run twice and
// the handler installed before it is, by then, the one that runs next. An end raised
// inside a handler abandons the rest of that handler only; the chain goes on, and the
// program exits with the code of the last end raised.
//
// Any other exception that escapes the body or a handler (in practice an allocation that
// failed) is an end with error 8, insufficient memory: it is reported, and the chain runs
// as for any end. A second one, in a handler after the first, ends the program at once
// with 8: memory is gone, and a chain that keeps failing would only fail again. Even
// then the terminals and file status flags noted for a fault are put back
// (hostio/fault_restore.h).
#pragma once

#include <functional>
#include <vector>

struct ModuleEnd {
  int exit_code;
};

[[noreturn]] void EndModule(int exit_code = 0);

using ExitHandler = std::function<void()>;

void InstallExitHandler(ExitHandler handler);

// True from the moment the exit handlers begin to run.
bool ExitHandlersRunning();
// The code the program will exit with, as the ends raised so far have set it; final in
// the last handler of the chain.
int ExitCodeSoFar();

// Runs body; whatever way it ends, runs the exit chain and returns the exit code.
int RunWithExitChain(const std::function<void()>& body);

// Tests: an exit chain of their own, empty, for one scope. At its end the test's
// handlers are dropped without running and the chain as it was found is put back.
class ScopedExitChain {
 public:
  ScopedExitChain();
  ~ScopedExitChain();
  ScopedExitChain(const ScopedExitChain&) = delete;
  ScopedExitChain& operator=(const ScopedExitChain&) = delete;

 private:
  std::vector<ExitHandler> handlers_;
  bool running_;
  int code_;
};
