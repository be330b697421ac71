/*
 * Runs one program on a pseudo-terminal and keeps what it wrote in seen and errors. The
 * constructor records the terminal's state before spawning, Expect and Send carry the dialogue,
 * and Finish collects the exit code and the state afterwards. TerminalRestored and FlagsRestored
 * therefore mean something only after Finish.
 */
#include "tests/support/pty_call.h"

#include <fcntl.h>
#include <signal.h>

#include "tests/support/fixed_run.h"
#include "tests/support/terminal_modes.h"

PtyCall::PtyCall(const ScratchDir& dir, std::vector<std::string> args,
                 std::vector<std::pair<int, rlim_t>> limits, SpawnOptions o,
                 const std::string& program) {
  ::tcgetattr(pty_.slave, &before_);
  flags_before_ = ::fcntl(pty_.slave, F_GETFL);
  o.cwd = dir.path;
  o.args = std::move(args);
  o.limits = std::move(limits);
  o.stdin_fd = o.stdout_fd = o.controlling_tty = pty_.slave;
  o.stderr_fd = err_.write;
  std::string fixed = FixedKelvarn(o);
  pid_ = Spawn(program.empty() ? fixed : program, o);
  err_.CloseWrite();
}

PtyCall::~PtyCall() {
  // Reached with a live pid only when Finish was not called: the run gets 1 ms, then is killed and
  // reaped.
  if (pid_ > 0) WaitForExit(pid_, 1);
}

bool PtyCall::Expect(std::string_view text) {
  bool found = ReadUntil(pty_.master, text, kPtyCallWaitMs, &seen);
  EXPECT_TRUE(found) << "waiting for \"" << text << "\"; saw: " << seen;
  return found;
}

void PtyCall::Send(std::string_view keys) { WriteAll(pty_.master, keys); }

void PtyCall::HangUp() { pty_.CloseMaster(); }

void PtyCall::Signal(int sig) { ::kill(pid_, sig); }

int PtyCall::Finish(int timeout_ms) {
  // After HangUp there is no master to read, so only the exit is awaited.
  int code = pty_.master >= 0 ? ReadUntilExit(pty_.master, pid_, timeout_ms, &seen)
                              : WaitForExit(pid_, timeout_ms);
  // Already reaped, so the destructor must not wait for it again.
  pid_ = -1;
  ::tcgetattr(pty_.slave, &after_);
  flags_after_ = ::fcntl(pty_.slave, F_GETFL);
  // With no slave left open, the master gives what is left and then its end.
  pty_.CloseSlave();
  if (pty_.master >= 0) seen += ReadToEnd(pty_.master, 2000);
  errors = ReadToEnd(err_.read, 2000);
  return code;
}

::testing::AssertionResult PtyCall::TerminalRestored() const { return SameModes(after_, before_); }
