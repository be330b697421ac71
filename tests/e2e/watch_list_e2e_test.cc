// kelvarn-watch against peers that are not what they seem: a name another local user
// binds and never serves (its queue full), and nodes and answers whose bytes would be
// control sequences on the sysop's terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/owned_fd.h"
#include "door/watch_socket.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

using namespace std::string_literals;

constexpr int kWaitMs = 10000;

// A listener on a node's watch name in dir, in a child process of its own with the ids
// of `uid` (the test's own when -1). With `answer_info` empty it never accepts and its
// queue is full, so a blocking connect would wait for ever; otherwise it answers every
// request with that text, as a run answers LIST.
class FakeRun {
 public:
  FakeRun(const std::string& dir, const std::string& node, long uid, std::string answer_info) {
    pid_ = ::fork();
    if (pid_ != 0) {
      ready_.CloseWrite();
      return;
    }
    if (::chdir(dir.c_str()) != 0) _exit(2);
    std::optional<std::string> prefix = WatchNamePrefixHere();
    if (!prefix) _exit(2);
    if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) {
      _exit(2);
    }
    socklen_t length;
    sockaddr_un address = WatchAddress(*prefix + node, &length);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(3);
    if (::listen(fd, 0) != 0) _exit(3);
    if (answer_info.empty()) {
      // Connections of its own until the queue takes no more.
      for (int i = 0; i < 64; ++i) {
        int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) break;
      }
      WriteAll(ready_.write, "R");
      for (;;) ::pause();
    }
    WriteAll(ready_.write, "R");
    for (;;) {
      OwnedFd client(::accept(fd, nullptr, nullptr));
      pollfd p{client.get(), POLLIN, 0};
      ::poll(&p, 1, 2000);
      std::string request;
      if (ReceiveWatchMessage(client.get(), &request) == WatchReceive::kMessage) {
        SendWatchMessage(client.get(), answer_info);
      }
    }
  }
  ~FakeRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_, kWaitMs);
    }
  }
  bool Ready() {
    std::string said;
    return pid_ > 0 && ReadUntil(ready_.read, "R", kWaitMs, &said);
  }

 private:
  pid_t pid_ = -1;
  Pipe ready_;
};

// A remote call's visit on `node`, with no console of its own, waiting at its first
// prompt.
class Visit {
 public:
  Visit(const ScratchDir& dir, const std::string& node) {
    DropFileLines drop = RemoteCall("5", 30);
    drop.caller_name = "Elspeth Caller";
    WriteSampleGameDir(dir.path, 1, drop);
    dir.Write("info." + node, DropFileBytes(drop));
    dir.Write("node" + node + ".dat", NodeConfigBytes());
    SpawnOptions o;
    o.cwd = dir.path;
    o.args = {node};
    o.stdin_fd = o.stdout_fd = caller_.slave;
    o.controlling_tty = caller_.slave;
    pid_ = Spawn(BuiltProgram("kelvarn"), o);
    std::string seen;
    started_ = ReadUntil(caller_.master, "Your command, ", kWaitMs, &seen);
  }
  ~Visit() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      WaitForExit(pid_, kWaitMs);
    }
  }
  bool started() const { return started_; }

 private:
  Pty caller_;
  pid_t pid_ = -1;
  bool started_ = false;
};

ProgramOutput Watch(const ScratchDir& dir, std::vector<std::string> args) {
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = std::move(args);
  o.env = {{"LC_ALL", "C"}};
  return RunToEnd(BuiltProgram("kelvarn-watch"), o, kWaitMs);
}

// Another local user binds the names of nodes 5 and 6 and never accepts. Neither the list
// nor an attach waits on them: the list names them as not answering and still shows every
// visit.
TEST(WatcherPeers, ANameNobodyServesIsNotAnsweringAndHoldsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind the name as another user";
  for (bool visit_in_play : {true, false}) {
    SCOPED_TRACE(visit_in_play ? "a visit on node 1" : "no visit in play");
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("5", 30));
    ::chmod(dir.path.c_str(), 0755);
    FakeRun squatter(dir.path, "5", 65534, ""), another(dir.path, "6", 65534, "");
    ASSERT_TRUE(squatter.Ready());
    ASSERT_TRUE(another.Ready());
    std::optional<Visit> visit;
    if (visit_in_play) {
      visit.emplace(dir, "1");
      ASSERT_TRUE(visit->started());
    }
    ProgramOutput list = Watch(dir, {});
    EXPECT_EQ(list.exit_code, 0) << "the list waited on the name";
    EXPECT_EQ(list.err, "");
    if (visit_in_play) {
      EXPECT_EQ(list.out.rfind("Node  Caller", 0), 0u) << list.out;
      EXPECT_NE(list.out.find("\n1     ELSPETH CALLER"), std::string::npos) << list.out;
    }
    EXPECT_NE(list.out.find("node 5: not answering\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("node 6: not answering\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("No visits"), std::string::npos) << list.out;

    ProgramOutput attach = Watch(dir, {"5"});
    EXPECT_EQ(attach.exit_code, 1);
    EXPECT_EQ(attach.err, "kelvarn-watch: node 5: not answering\n");
  }
}

bool AllPlainAscii(const std::string& text) {
  for (char c : text) {
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A node argument may hold bytes 0x80-0xFF, and a run's answer may be anything: what the
// watcher writes holds printable ASCII and line ends alone (0x9B is CSI on an 8-bit
// terminal: "\x9b" "2J" would clear the sysop's screen), and never minutes below 0.
TEST(WatcherPeers, WhatTheWatcherWritesIsPlainAsciiAndMinutesAreNeverNegative) {
  ScratchDir dir;
  const std::string csi_node = "\x9b" "2J";
  Visit visit(dir, csi_node);
  ASSERT_TRUE(visit.started());
  FakeRun odd(dir.path, "7", -1, "INFO\t\x9b" "2JCaller\tPlayer\xff\t-3\t0");
  ASSERT_TRUE(odd.Ready());

  ProgramOutput list = Watch(dir, {});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_TRUE(AllPlainAscii(list.out)) << list.out;
  EXPECT_TRUE(AllPlainAscii(list.err)) << list.err;
  EXPECT_NE(list.out.find("\n?2J   ELSPETH CALLER"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n7     ?2JCaller"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Player?"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("-3"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("      0\n"), std::string::npos) << list.out;

  struct Case {
    const char* id;
    std::string node;
    std::string err;
  } cases[] = {
      {"no visit on it", "\x9b" "2", "kelvarn-watch: no visit in play on node ?2 here\n"},
      {"no node a run would use", "\x1b[2J", "kelvarn-watch: Invalid node number: ?[2J\n"},
  };
  for (const Case& c : cases) {
    ProgramOutput attach = Watch(dir, {c.node});
    EXPECT_EQ(attach.exit_code, 1) << c.id;
    EXPECT_EQ(attach.err, c.err) << c.id;
    EXPECT_TRUE(AllPlainAscii(attach.out + attach.err)) << c.id;
  }
}

}  // namespace
