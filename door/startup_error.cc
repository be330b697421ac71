#include "door/startup_error.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "hostio/end_module.h"
#include "hostio/stderr_text.h"

namespace {

constexpr int kStartupErrorPauseMs = 2000;

// Blocks in poll for the whole time, resuming after a signal for what is left.
void PollWait(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (::poll(nullptr, 0, static_cast<int>(left.count())) == 0) return;
  }
}

void (*g_wait_ms)(int ms) = PollWait;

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

void SetStartupErrorWait(void (*wait_ms)(int ms)) { g_wait_ms = wait_ms ? wait_ms : PollWait; }
