// The run's listener against clients in this process: what is answered, what is kept,
// and what is let go. Time is passed in, so the hand-over bound is tested without waiting.
#include "door/watch_listener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "door/watch_socket.h"
#include "hostio/monotonic_clock.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/process.h"

namespace {

class WatchListenerTest : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    ASSERT_TRUE(WatchListen(listener, "7"));
    facts.caller_name = "SAMPLE\tCALLER";
    facts.player_name = "`2Seth";
    facts.minutes_left = 42;
    facts.console_free = true;
  }
  void TearDown() override {
    WatchClose(listener, "The visit ended.");
    InScratchDir::TearDown();
  }
  int Connect() {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    socklen_t length;
    sockaddr_un address = WatchAddress(*WatchNamePrefixHere() + "7", &length);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    return fd;
  }
  // One pass of the run's key wait, at `now_ms`, without blocking.
  WatchEvents Pass(long long now_ms) {
    EventLoop loop;
    WatchAddToWait(listener, loop, MonotonicMs);
    loop.LookNow();
    return WatchNoteEvents(listener, now_ms, facts);
  }
  // Passes until the client has its answer (every pass at now_ms).
  std::string Answer(int client, long long now_ms, WatchEvents* events = nullptr) {
    for (int i = 0; i < 200; ++i) {
      WatchEvents e = Pass(now_ms);
      if (events != nullptr && e.terminal_fd.valid()) *events = std::move(e);
      std::string answer;
      WatchReceive got = ReceiveWatchMessage(client, &answer);
      if (got == WatchReceive::kMessage) return answer;
      if (got != WatchReceive::kNothingYet) return "(closed)";
      ::usleep(5000);
    }
    return "(nothing)";
  }
  WatchListener listener;
  WatchFacts facts;
};

TEST_F(WatchListenerTest, ListAnswersWithTheFactsAndTheNameIsTakenOnce) {
  int client = Connect();
  ASSERT_TRUE(SendWatchMessage(client, "LIST"));
  EXPECT_EQ(Answer(client, 0), "INFO\tSAMPLE CALLER\t`2Seth\t42\t0");
  ::close(client);
  WatchListener second;
  EXPECT_FALSE(WatchListen(second, "7")) << "a second run on the same node carries on without";
}

TEST_F(WatchListenerTest, OneWatcherAtATimeAndOnlyOnAHeadlessRun) {
  Pty first, second;
  int a = Connect();
  ASSERT_TRUE(SendWatchMessage(a, "ATTACH 1", first.slave));
  WatchEvents attached;
  EXPECT_EQ(Answer(a, 0, &attached), "OK");
  ASSERT_GE(attached.terminal_fd.get(), 0);
  EXPECT_TRUE(attached.utf8);
  EXPECT_TRUE(::isatty(attached.terminal_fd.get()));
  EXPECT_TRUE(WatchAttached(listener));

  int b = Connect();
  ASSERT_TRUE(SendWatchMessage(b, "ATTACH 0", second.slave));
  EXPECT_EQ(Answer(b, 0), "BUSY");
  ::close(b);

  // A new window size is no goodbye.
  ASSERT_TRUE(SendWatchMessage(a, "RESIZED"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Pass(0).watcher_left);
  EXPECT_TRUE(WatchAttached(listener));

  // The watcher leaves: the run is told so and may be watched again.
  ::close(a);
  WatchEvents left;
  for (int i = 0; i < 100 && !left.watcher_left; ++i) left = Pass(0);
  EXPECT_TRUE(left.watcher_left);
  EXPECT_FALSE(WatchAttached(listener));
  attached.terminal_fd.reset();

  facts.console_free = false;  // a CONSOLE of its own
  int c = Connect();
  ASSERT_TRUE(SendWatchMessage(c, "ATTACH 0", second.slave));
  EXPECT_EQ(Answer(c, 0), "BUSY");
  ::close(c);
}

TEST_F(WatchListenerTest, WhatIsNoTerminalOrComesInTwosIsRefused) {
  Pty pty;
  Pipe pipe;
  struct Case {
    const char* id;
    int fds[2];
    int count;
    const char* answer;
  } cases[] = {
      {"no descriptor", {-1, -1}, 0, "BAD"},
      {"a pipe", {pipe.read, -1}, 1, "BAD"},
      {"two descriptors", {pty.slave, pipe.read}, 2, "(closed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int client = Connect();
    std::string text = "ATTACH 0";
    iovec part{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (c.count > 0) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(c.count * sizeof(int));
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(c.count * sizeof(int));
      std::memcpy(CMSG_DATA(header), c.fds, c.count * sizeof(int));
    }
    ASSERT_EQ(::sendmsg(client, &message, 0), static_cast<ssize_t>(text.size()));
    WatchEvents events;
    EXPECT_EQ(Answer(client, 0, &events), c.answer);
    EXPECT_EQ(events.terminal_fd.get(), -1);
    EXPECT_FALSE(WatchAttached(listener));
    ::close(client);
  }
}

TEST_F(WatchListenerTest, AClientThatSaysNothingIsDroppedAfterOneSecond) {
  int silent = Connect();
  Pass(1000);  // accepted at 1000: it has until 2000
  EXPECT_EQ(WatchWaitMs(listener, 1500), 500);
  Pass(1999);
  std::string answer;
  EXPECT_EQ(ReceiveWatchMessage(silent, &answer), WatchReceive::kNothingYet) << "still waited for";
  Pass(2000);
  EXPECT_EQ(ReceiveWatchMessage(silent, &answer), WatchReceive::kClosed);
  EXPECT_EQ(WatchWaitMs(listener, 2000), -1);
  ::close(silent);
  // The next client is served.
  int client = Connect();
  ASSERT_TRUE(SendWatchMessage(client, "LIST"));
  EXPECT_EQ(Answer(client, 2000).substr(0, 5), "INFO\t");
  ::close(client);
}

TEST_F(WatchListenerTest, AnAdmittedClientThatFindsTheSlotHeldIsToldToTryAgain) {
  int silent = Connect();
  Pass(0);  // it holds the slot until 1000
  int late = Connect();
  ASSERT_TRUE(SendWatchMessage(late, "LIST"));
  Pass(0);
  std::string answer;
  EXPECT_EQ(ReceiveWatchMessage(late, &answer), WatchReceive::kMessage) << "answered at once";
  EXPECT_EQ(answer, "HELD");
  EXPECT_EQ(ReceiveWatchMessage(late, &answer), WatchReceive::kClosed);
  ::close(late);
  // The one in the slot is served as ever.
  ASSERT_TRUE(SendWatchMessage(silent, "LIST"));
  EXPECT_EQ(Answer(silent, 0).substr(0, 5), "INFO\t");
  ::close(silent);
}

// Another local user opens more connections than the backlog holds and leaves them idle:
// every one of them is refused at once, unasked, and none holds the slot, even while the
// clock stands still.
TEST_F(WatchListenerTest, AnotherUsersIdleClientsAreRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int kTries = 40;
  Pipe connected;
  socklen_t length;
  sockaddr_un address = WatchAddress(*WatchNamePrefixHere() + "7", &length);
  pid_t peer = ::fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
    std::vector<int> fds;
    for (int i = 0; i < kTries; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        fds.push_back(fd);
      } else {
        ::close(fd);  // the backlog is full
      }
    }
    char count = static_cast<char>(fds.size());
    if (::write(connected.write, &count, 1) != 1) _exit(101);
    int refused = 0;
    // The refusal and the close come one after the other: wait for each, since under
    // load a look can fall between them.
    auto next = [](int fd, std::string* answer) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 5000);
      return ReceiveWatchMessage(fd, answer);
    };
    for (int fd : fds) {
      std::string answer;
      if (next(fd, &answer) == WatchReceive::kMessage && answer == "REFUSED" &&
          next(fd, &answer) == WatchReceive::kClosed) {
        ++refused;
      }
    }
    _exit(refused == static_cast<int>(fds.size()) ? 0 : 1);
  }
  char count = 0;
  ASSERT_EQ(::read(connected.read, &count, 1), 1);
  EXPECT_GT(count, 4) << "more than one hand-over's worth waited";
  Pass(0);
  EXPECT_EQ(listener.pending_fd.get(), -1) << "nobody of theirs in the slot";
  int mine = Connect();
  ASSERT_TRUE(SendWatchMessage(mine, "LIST"));
  EXPECT_EQ(Answer(mine, 0).substr(0, 5), "INFO\t");
  ::close(mine);
  EXPECT_EQ(WaitForExit(peer, 10000), 0) << "each of their connections got its refusal";
}

TEST_F(WatchListenerTest, TheWatcherIsToldHowTheVisitEnded) {
  Pty pty;
  int a = Connect();
  ASSERT_TRUE(SendWatchMessage(a, "ATTACH 0", pty.slave));
  WatchEvents attached;
  ASSERT_EQ(Answer(a, 0, &attached), "OK");
  attached.terminal_fd.reset();
  WatchClose(listener, "Carrier dropped.");
  std::string told;
  EXPECT_EQ(ReceiveWatchMessage(a, &told), WatchReceive::kMessage);
  EXPECT_EQ(told, "END\tCarrier dropped.");
  EXPECT_EQ(ReceiveWatchMessage(a, &told), WatchReceive::kClosed);
  ::close(a);
}

}  // namespace
