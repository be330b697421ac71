#include "hostio/end_module.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace {

struct ExitChain {
  std::vector<ExitHandler> handlers;
  bool running = false;
  int code = 0;
};

ExitChain g_chain;

}  // namespace

void EndModule(int exit_code) { throw ModuleEnd{exit_code}; }

void InstallExitHandler(ExitHandler handler) { g_chain.handlers.push_back(std::move(handler)); }

bool ExitHandlersRunning() { return g_chain.running; }

int ExitCodeSoFar() { return g_chain.code; }

int RunWithExitChain(const std::function<void()>& body) {
  int& code = g_chain.code;
  code = 0;
  try {
    body();
  } catch (const ModuleEnd& end) {
    code = end.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Internal error: %s\n", e.what());
    code = 255;
  }
  g_chain.running = true;
  while (!g_chain.handlers.empty()) {
    ExitHandler handler = std::move(g_chain.handlers.back());
    g_chain.handlers.pop_back();
    try {
      handler();
    } catch (const ModuleEnd& end) {
      code = end.exit_code;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Internal error: %s\n", e.what());
      code = 255;
    }
  }
  g_chain.running = false;
  return code;
}

void ResetExitChain() {
  g_chain.handlers.clear();
  g_chain.running = false;
  g_chain.code = 0;
}
