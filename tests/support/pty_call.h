// A caller on a pseudo-terminal that is the module's standard input and output and its
// controlling terminal, as a BBS hands a caller to a door. The module runs as
// fixed_kelvarn (tests/support/fixed_run.h), its settings in the options' environment.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

constexpr int kPtyCallWaitMs = 10000;

class PtyCall {
 public:
  // In dir with args (node 1 by default), the resource limits given, and `o`'s ids,
  // umask and environment (its other fields are set here), running `program`
  // (fixed_kelvarn when empty; a run as another user needs a copy that user can reach:
  // CopyForAnyUser).
  explicit PtyCall(const ScratchDir& dir, std::vector<std::string> args = {"1"},
                   std::vector<std::pair<int, rlim_t>> limits = {}, SpawnOptions o = {},
                   const std::string& program = "");
  ~PtyCall();
  PtyCall(const PtyCall&) = delete;
  PtyCall& operator=(const PtyCall&) = delete;

  // Reads the caller's side into `seen` until text appears (a test failure if not).
  bool Expect(std::string_view text);
  void Send(std::string_view keys);
  void HangUp();
  int master() const { return pty_.master; }
  void Signal(int sig);
  pid_t pid() const { return pid_; }
  // Reads all the while until the run ends (at most timeout_ms), then the rest of what it
  // sent, to the terminal's end, and standard error; the exit code (see WaitForExit).
  int Finish(int timeout_ms = kPtyCallWaitMs);
  // The terminal's modes and file status flags (which the run shares with whoever handed
  // it the terminal) as found before the run, looked at after Finish.
  ::testing::AssertionResult TerminalRestored() const;
  bool FlagsRestored() const { return flags_after_ == flags_before_; }

  std::string seen;
  std::string errors;

 private:
  Pty pty_;
  Pipe err_;
  termios before_{}, after_{};
  int flags_before_ = -1, flags_after_ = -2;
  pid_t pid_ = -1;
};
