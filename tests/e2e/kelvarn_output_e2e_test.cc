// What kelvarn costs a caller and the machine: its output leaves one screen at a time,
// and a prompt nobody answers sleeps.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixed_run.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = 10000;

void WriteRemoteCall(const ScratchDir& game) {
  DropFileLines drop = RemoteCall("0");
  drop.display_mode = 5;  // no terminal probe
  WriteSampleGameDir(game.path, 1, drop);
}

// Context switches of a process so far: each one it makes itself is a sleep after a
// wake-up.
long ContextSwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long total = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// The caller on a socket that keeps the boundaries of writes: every message is one
// write of the program's. Each screen is answered with Enter as it arrives.
TEST(KelvarnOutput, EveryScreenLeavesInOneWrite) {
  ScratchDir game;
  WriteRemoteCall(game);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  SpawnOptions options;
  options.cwd = game.path;
  options.args = {"1"};
  options.stdin_fd = fds[0];
  options.stdout_fd = fds[0];
  pid_t pid = Spawn(FixedKelvarn(options), options);
  ::close(fds[0]);

  std::vector<std::string> writes;
  for (;;) {
    pollfd p{fds[1], POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, kWaitMs), 0) << "no output after " << writes.size() << " writes";
    char buf[16384];
    ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
    if (n <= 0) break;
    writes.emplace_back(buf, static_cast<size_t>(n));
    ::send(fds[1], "\r", 1, MSG_NOSIGNAL);
  }
  ::close(fds[1]);
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  // The approach, the coin table, the coin's sides, the result and the farewell each end
  // at a prompt; then the end's line ends.
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_TRUE(writes[0].starts_with("\x1b[2J"));
  EXPECT_TRUE(writes[0].ends_with("] ")) << writes[0];
  EXPECT_EQ(writes[5], "\r\n\r\n");
}

TEST(KelvarnOutput, AnUnansweredPromptSleeps) {
  ScratchDir game;
  WriteRemoteCall(game);
  Pty pty;
  SpawnOptions options;
  options.cwd = game.path;
  options.args = {"1"};
  options.stdin_fd = pty.slave;
  options.stdout_fd = pty.slave;
  options.controlling_tty = pty.slave;
  pid_t pid = Spawn(FixedKelvarn(options), options);
  std::string seen;
  ASSERT_TRUE(ReadUntil(pty.master, "] ", kWaitMs, &seen));
  ::usleep(200 * 1000);
  long before = ContextSwitches(pid);
  ::sleep(3);  // no minute of the caller's time ends in these seconds
  long after = ContextSwitches(pid);
  EXPECT_LE(after - before, 1) << "the prompt woke up while nothing happened";
  pty.CloseMaster();
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
}

}  // namespace
