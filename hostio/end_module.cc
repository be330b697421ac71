#include "hostio/end_module.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/fault_restore.h"

namespace {

struct ExitChain {
  std::vector<ExitHandler> handlers;
  bool running = false;
  int code = 0;
};

ExitChain g_chain;

// What the escapes of one run come to.
struct Escapes {
  int count = 0;

  // Called once the exception is gone (its memory with it), outside any catch.
  void Note(int& code) {
    if (++count > 1) {
      PutBackNotedState();
      ::_exit(dos::kInsufficientMemory);
    }
    code = dos::kInsufficientMemory;
    ReportInsufficientMemory();
  }
};

// Runs f; the exit code it ends with, if it ends (or escapes), is written to code.
template <typename F>
void RunOne(F&& f, int& code, Escapes& escapes) {
  bool escaped = false;
  try {
    f();
  } catch (const ModuleEnd& end) {
    code = end.exit_code;
  } catch (...) {
    escaped = true;
  }
  if (escaped) escapes.Note(code);
}

}  // namespace

void EndModule(int exit_code) { throw ModuleEnd{exit_code}; }

void InstallExitHandler(ExitHandler handler) { g_chain.handlers.push_back(std::move(handler)); }

bool ExitHandlersRunning() { return g_chain.running; }

int ExitCodeSoFar() { return g_chain.code; }

int RunWithExitChain(const std::function<void()>& body) {
  int& code = g_chain.code;
  code = 0;
  Escapes escapes;
  RunOne(body, code, escapes);
  g_chain.running = true;
  while (!g_chain.handlers.empty()) {
    ExitHandler handler = std::move(g_chain.handlers.back());
    g_chain.handlers.pop_back();
    RunOne(handler, code, escapes);
  }
  g_chain.running = false;
  return code;
}

ScopedExitChain::ScopedExitChain()
    : handlers_(std::exchange(g_chain.handlers, {})),
      running_(std::exchange(g_chain.running, false)),
      code_(std::exchange(g_chain.code, 0)) {}

ScopedExitChain::~ScopedExitChain() {
  g_chain.handlers = std::move(handlers_);
  g_chain.running = running_;
  g_chain.code = code_;
}
