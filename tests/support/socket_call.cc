/*
 * Starts the program on one end of a socket pair and plays the caller on the other. The
 * constructor spawns it, Expect and OnceItWaits read the caller's end, and WaitForEnd or Finish
 * takes the exit code and then standard error. Those two set pid_ to -1, so signals and status
 * checks belong before them.
 */
#include "tests/support/socket_call.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/fixed_run.h"

namespace {
constexpr int kWaitMs = kSocketCallWaitMs;
}  // namespace

SocketCall::SocketCall(const ScratchDir& dir, SocketKind kind)
    : SocketCall(dir.path, kind, SpawnOptions{}) {}

SocketCall::SocketCall(const std::string& cwd, SocketKind kind, SpawnOptions o,
                       const std::string& program)
    : link_(kind) {
  o.cwd = cwd;
  o.args = {"1"};
  o.stdin_fd = o.stdout_fd = link_.program;
  o.stderr_fd = err_.write;
  std::string fixed = FixedKelvarn(o);
  pid_ = Spawn(program.empty() ? fixed : program, o);
  // The child has its own copies; if this process kept the write end, reading err_ to its end
  // would not finish when the program exits.
  link_.CloseProgram();
  err_.CloseWrite();
}

SocketCall::~SocketCall() {
  // Still set only when neither WaitForEnd nor Finish has run.
  if (pid_ > 0) WaitForExit(pid_, 1);
}

bool SocketCall::Expect(std::string_view text) {
  bool found = ReadUntil(link_.caller, text, kWaitMs, &seen);
  EXPECT_TRUE(found) << "waiting for \"" << text << "\"; saw: " << seen;
  return found;
}

// The text returned is not added to seen, so a later Expect does not find it.
std::string SocketCall::OnceItWaits() {
  EXPECT_TRUE(WaitsWithInputTaken(pid_, 0, link_.caller, kWaitMs)) << "the run never waited";
  return ReadFor(link_.caller, 0, kWaitMs);
}

void SocketCall::Send(std::string_view bytes) { WriteAll(link_.caller, bytes); }

void SocketCall::SendInPieces(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    Send(piece);
    ::usleep(30000);
  }
}

void SocketCall::Close(bool reset) {
  if (reset) {
    // Linger on with zero seconds makes close send RST on TCP in place of the usual FIN.
    linger abort_on_close{1, 0};
    ::setsockopt(link_.caller, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  link_.CloseCaller();
}

void SocketCall::StopReading() { ::shutdown(link_.caller, SHUT_RD); }

void SocketCall::Signal(int sig) { ::kill(pid_, sig); }

bool SocketCall::StillRunning() { return ::StillRunning(pid_); }

bool SocketCall::Supervised() const {
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    // Taken in by a handler, or held back for the run's signal descriptor.
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0 && line.rfind("SigBlk:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n-1: SIGTERM, 15, is bit 14, mask 0x4000.
      if (mask & (1ull << (SIGTERM - 1))) return true;
    }
    ::usleep(10 * 1000);
  }
  return false;
}

int SocketCall::WaitForEnd(int timeout_ms) {
  int code = WaitForExit(pid_, timeout_ms);
  pid_ = -1;
  errors = ReadToEnd(err_.read, 2000);
  return code;
}

int SocketCall::Finish(int timeout_ms) {
  // Read before waiting, since a program blocked on a full socket could not exit.
  if (link_.caller >= 0) seen += ReadToEnd(link_.caller, timeout_ms);
  int code = WaitForExit(pid_, timeout_ms);
  pid_ = -1;
  errors = ReadToEnd(err_.read, 2000);
  return code;
}
