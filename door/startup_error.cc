/*
 * Masks control bytes in the message, writes it, waits through a function pointer that can be
 * swapped, then ends the run.
 */
#include "door/startup_error.h"

#include <string>

#include "door/event_loop.h"
#include "hostio/end_module.h"
#include "hostio/stderr_text.h"

namespace {

constexpr int kStartupErrorPauseMs = 2000;

StartupErrorWait g_wait_ms = PauseMs;

bool IsTerminalControl(unsigned char c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void StartupError(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (IsTerminalControl(static_cast<unsigned char>(c))) c = '?';
  }
  WriteStderr("\a\aERROR: " + shown + "\n\a\a");
  g_wait_ms(kStartupErrorPauseMs);
  EndModule(0);
}

StartupErrorWait SetStartupErrorWait(StartupErrorWait wait_ms) {
  StartupErrorWait replaced = g_wait_ms;
  // Null falls back to PauseMs, so StartupError can call the pointer without a check.
  g_wait_ms = wait_ms ? wait_ms : PauseMs;
  return replaced;
}
