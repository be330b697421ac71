// kelvarn-watch and the watch socket against other users: another user's watcher, idle
// connections held open, a hand-over slot held, a private build, a squatted name.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "door/watch_socket.h"
#include "tests/e2e/watched_from_anywhere.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = kWatchWaitMs;

TEST_F(WatchedFromAnywhere, AnotherUsersWatcherIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user";
  std::string why;
  if (!UseWatcherCopy(&why)) GTEST_SKIP() << why;
  std::string out, err;
  EXPECT_EQ(RunWatcher({"1"}, &out, &err, "nobody"), 1);
  EXPECT_EQ(err, "kelvarn-watch: node 1 refused: it admits only its own user and root\n");
  // Nothing told to another user, but no claim that there is no visit either.
  EXPECT_EQ(RunWatcher({}, &out, &err, "nobody"), 0);
  EXPECT_EQ(out, "1 visit(s) in play that this user may not see\n");
  EXPECT_EQ(err, "");
}

// Another local user keeps connections to node 1's watch socket open and idle, opening a
// new one for each that is closed, until it is killed. Each refusal it gets is an "R" on
// `said`.
struct IdlePeers {
  IdlePeers(const std::string& dir, std::string_view node, int count) {
    std::string prefix = WatchNamePrefixOf(dir).value_or("");
    socklen_t length;
    sockaddr_un address = WatchAddress(prefix + std::string(node), &length);
    pid = ::fork();
    if (pid != 0) {
      said.CloseWrite();
      return;
    }
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    std::vector<int> open(count, -1);
    auto close_one = [](int& fd) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    };
    for (;;) {
      for (int& fd : open) {
        if (fd >= 0) continue;
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) close_one(fd);
      }
      std::vector<pollfd> fds;
      for (int fd : open) {
        if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 50);
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        std::string answer;
        if (ReceiveWatchMessage(p.fd, &answer) == WatchReceive::kMessage && answer == "REFUSED") {
          WriteAll(said.write, "R");
        }
        for (int& fd : open) {
          if (fd == p.fd) close_one(fd);
        }
      }
      ::usleep(20000);  // a hostile user, not a benchmark of the machine
    }
  }
  ~IdlePeers() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      WaitForExit(pid, 10000);
    }
  }
  // True once `refusals` have come.
  bool Refused(size_t refusals) {
    for (long long waited = 0; seen.size() < refusals && waited < kWaitMs; waited += 100) {
      seen += ReadFor(said.read, 100, 100);
    }
    return seen.size() >= refusals;
  }
  pid_t pid = -1;
  Pipe said;
  std::string seen;
};

TEST_F(WatchedFromAnywhere, IdleConnectionsOfAnotherUserHoldNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  IdlePeers peers(dir_.path, "1", 24);
  ASSERT_GT(peers.pid, 0);
  // More than the backlog holds, each refused at once without a word from them.
  ASSERT_TRUE(peers.Refused(48)) << "refusals so far: " << peers.seen.size();

  std::string out, err;
  EXPECT_EQ(RunWatcher({}, &out, &err), 0) << err;
  EXPECT_NE(out.find("ELSPETH CALLER"), std::string::npos) << out << err;
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  watcher_ = StartWatcher({"1"});
  EXPECT_TRUE(SysopSees(24, "Time: 30"));
  WriteAll(sysop_.master, "\x1d");
  EXPECT_EQ(WatcherEnds(), 0);
  EXPECT_NE(view_.bytes.find("Detached from node 1"), std::string::npos) << view_.bytes;

  // The caller was served all the while, and finishes.
  ASSERT_NO_FATAL_FAILURE(CallerTurnsBackAndEnds());
}

TEST_F(WatchedFromAnywhere, AHeldHandOverSlotIsBusyNotAbsent) {
  std::optional<std::string> prefix = WatchNamePrefixOf(dir_.path);
  ASSERT_TRUE(prefix);
  socklen_t length;
  sockaddr_un address = WatchAddress(*prefix + "1", &length);
  // A client of the run's own user connects and says nothing: it holds the slot for its
  // second. Tried again if the machine was too slow to ask within that second.
  bool asked_while_held = false;
  std::string attach_err, list_out, list_err, ignored;
  int attach_code = -1;
  for (int attempt = 0; attempt < 5 && !asked_while_held; ++attempt) {
    int holder = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    attach_code = RunWatcher({"1"}, &ignored, &attach_err);
    RunWatcher({}, &list_out, &list_err);
    std::string answer;
    asked_while_held = ReceiveWatchMessage(holder, &answer) == WatchReceive::kNothingYet;
    ::close(holder);
  }
  ASSERT_TRUE(asked_while_held);
  EXPECT_EQ(attach_code, 1);
  EXPECT_EQ(attach_err, "kelvarn-watch: node 1 is busy; try again\n");
  EXPECT_EQ(list_err, "kelvarn-watch: node 1 is busy; try again\n");
  EXPECT_EQ(list_out, "") << "never that there is no visit";
}

// A build inside a private home (0700) is out of another user's reach; the copy that the
// tests run as another user is not.
TEST(Watcher, AnotherUserRunsACopyOfAPrivateBuild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  ScratchDir home, open;  // mkdtemp makes both 0700
  std::string why;
  std::string private_build = CopyForAnyUser(BuiltProgram("kelvarn-watch"), home, &why);
  ASSERT_NE(private_build, "") << why;
  ASSERT_EQ(::chmod(home.path.c_str(), 0700), 0);
  auto run_as_nobody = [](const std::string& program, std::string* out) {
    Pipe out_pipe;
    SpawnOptions o;
    o.args = {"--version"};
    o.stdout_fd = out_pipe.write;
    o.run_as_user = "nobody";
    pid_t pid = Spawn(program, o);
    out_pipe.CloseWrite();
    *out = ReadToEnd(out_pipe.read, kWaitMs);
    return WaitForExit(pid, kWaitMs);
  };
  std::string out;
  EXPECT_EQ(run_as_nobody(private_build, &out), 127) << "the private build cannot be run";
  std::string copy = CopyForAnyUser(private_build, open, &why);
  ASSERT_NE(copy, "") << why;
  EXPECT_EQ(run_as_nobody(copy, &out), 0);
  EXPECT_NE(out.find("kelvarn-watch"), std::string::npos) << out;
}

TEST(Watcher, ANameSquattedByAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to squat the name as another user";
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, RemoteCall("5", 30));
  ::chmod(dir.path.c_str(), 0755);
  Pipe ready;
  pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // Another user takes node 1's name before any run does, and says yes to everything.
    if (::chdir(dir.path.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    std::optional<std::string> prefix = WatchNamePrefixHere();
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    socklen_t length;
    sockaddr_un address = WatchAddress(*prefix + "1", &length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) _exit(3);
    WriteAll(ready.write, "R");
    ready.CloseWrite();
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      std::string request;
      OwnedFd passed;
      pollfd p{client, POLLIN, 0};
      ::poll(&p, 1, 2000);
      if (ReceiveWatchMessage(client, &request, &passed) == WatchReceive::kMessage &&
          passed.valid()) {
        _exit(9);  // it got a terminal
      }
      SendWatchMessage(client, "OK");
      ::close(client);
    }
  }
  ready.CloseWrite();
  std::string said;
  ASSERT_TRUE(ReadUntil(ready.read, "R", kWaitMs, &said));
  Pipe out, err;
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = {"1"};
  o.stdout_fd = out.write;
  o.stderr_fd = err.write;
  pid_t watcher = Spawn(BuiltProgram("kelvarn-watch"), o);
  out.CloseWrite();
  err.CloseWrite();
  EXPECT_EQ(ReadToEnd(err.read, kWaitMs),
            "kelvarn-watch: node 1 is served by user 65534, neither this user nor the owner of "
            "player.dat; not attaching\n");
  EXPECT_EQ(WaitForExit(watcher, kWaitMs), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(squatter, &status, WNOHANG), 0) << "the squatter never got a terminal";
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, &status, 0);
}

}  // namespace
