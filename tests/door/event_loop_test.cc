#include "door/event_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/supervisor.h"
#include "tests/support/fake_port.h"

namespace {

// A clock the test moves; a wait that finds nothing ready lets its time pass on it.
int64_t g_now = 0;
int64_t TestClock() { return g_now; }
std::vector<int> g_sleeps;
void TestSleep(int timeout_ms) {
  g_sleeps.push_back(timeout_ms);
  if (timeout_ms > 0) g_now += timeout_ms;
}

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    g_now = 1000;
    g_sleeps.clear();
    StartSupervision();
  }
  void TearDown() override {
    StopSupervision();
    ::close(pair[0]);
    ::close(pair[1]);
  }
  int pair[2];
};

struct Seen {
  std::vector<std::string> events;
  EventLoop* loop = nullptr;
  bool finish = false;
};

void NoteFile(void* data, int, short revents) {
  Seen& seen = *static_cast<Seen*>(data);
  std::string what;
  if (revents & kLoopReadable) what += "readable";
  if (revents & kLoopWritable) what += what.empty() ? "writable" : "+writable";
  seen.events.push_back(what);
  if (seen.finish) seen.loop->Finish();
}

void NoteDeadline(void* data) { static_cast<Seen*>(data)->events.push_back("deadline"); }

void NoteHook(void* data) { static_cast<Seen*>(data)->events.push_back("before"); }

// Each registered descriptor's handler gets what it asked for and nothing it did not;
// a descriptor that reports nothing is not handed to its handler.
TEST_F(EventLoopTest, HandlersGetTheEventsTheirDescriptorsReport) {
  struct Case {
    const char* name;
    bool input_waiting;
    short events;
    std::vector<std::string> handled;
  };
  const std::vector<Case> cases = {
      {"input, asked for", true, kLoopReadable, {"readable"}},
      {"room to write, asked for", false, kLoopWritable, {"writable"}},
      {"both", true, static_cast<short>(kLoopReadable | kLoopWritable), {"readable+writable"}},
      {"input, not asked for", true, kLoopWritable, {"writable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.input_waiting) {
      ASSERT_EQ(::write(pair[1], "k", 1), 1);
    }
    Seen seen;
    EventLoop loop;
    loop.AddFile(pair[0], c.events, NoteFile, &seen);
    EXPECT_GT(loop.WaitOnce(), 0);
    EXPECT_EQ(seen.events, c.handled);
    char drain[8];
    if (c.input_waiting) {
      ASSERT_EQ(::read(pair[0], drain, sizeof drain), 1);
    }
  }
}

// The hook runs once before every wait, ahead of the wait and its handlers; a pass that
// does not wait (LookNow) runs none.
TEST_F(EventLoopTest, TheBeforeWaitHookRunsOnceBeforeEveryWait) {
  ASSERT_EQ(::write(pair[1], "k", 1), 1);
  Seen seen;
  EventLoop loop;
  loop.SetBeforeWait(NoteHook, &seen);
  loop.AddFile(pair[0], kLoopReadable, NoteFile, &seen);
  loop.WaitOnce();
  loop.WaitOnce();
  loop.LookNow();
  EXPECT_EQ(seen.events,
            (std::vector<std::string>{"before", "readable", "before", "readable", "readable"}));
}

void FinishFromHook(void* data) { static_cast<EventLoop*>(data)->Finish(); }

// A hook that brought what the wait is for finishes it: nothing sleeps, even with no
// bound at all.
TEST_F(EventLoopTest, AHookThatFinishesTheWaitKeepsItFromSleeping) {
  EventLoop loop;
  loop.SetBeforeWait(FinishFromHook, &loop);
  EXPECT_EQ(loop.WaitOnce(), 0);
  EXPECT_TRUE(loop.Finished());
}

// The nearest deadline bounds the wait, each on its own clock; its handler runs once
// that clock has reached it, and not before.
TEST_F(EventLoopTest, TheNearestDeadlineBoundsTheWaitAndRunsWhenDue) {
  ScopedSleep sleep(TestSleep);
  Seen seen;
  EventLoop loop;
  loop.AddDeadline(g_now + 700, TestClock, NoteDeadline, &seen);
  loop.AddDeadlineAfter(300, TestClock);  // only bounds the wait
  loop.AddDeadlineAfter(-1, TestClock, NoteDeadline, &seen);  // none
  EXPECT_EQ(loop.MsUntilNearest(), 300);
  loop.WaitOnce();
  EXPECT_EQ(g_sleeps, std::vector<int>{300});
  EXPECT_TRUE(seen.events.empty()) << "the 700 ms deadline is not due yet";
  g_now += 400;
  loop.WaitOnce();
  EXPECT_EQ(seen.events, std::vector<std::string>{"deadline"});
}

// A wait with nothing to bound it and nothing registered would sleep until a signal:
// MsUntilNearest says so.
TEST_F(EventLoopTest, NoDeadlineMeansNoBound) {
  EventLoop loop;
  EXPECT_EQ(loop.MsUntilNearest(), -1);
}

// A handler that has what the wait was for finishes it: RunUntilFinished returns then.
TEST_F(EventLoopTest, AHandlerThatFinishesEndsTheRun) {
  ASSERT_EQ(::write(pair[1], "k", 1), 1);
  Seen seen;
  EventLoop loop;
  seen.loop = &loop;
  seen.finish = true;
  loop.AddFile(pair[0], kLoopReadable, NoteFile, &seen);
  EXPECT_TRUE(loop.RunUntilFinished());
  EXPECT_EQ(seen.events, std::vector<std::string>{"readable"});
}

bool StopOnSignal(void*) { return SignalsSeen() != SignalEnd::kNone; }

// An ending signal wakes a wait that has no other bound, and the stop the waiter gives
// ends the run; the signal is then noted for the kit to carry out.
TEST_F(EventLoopTest, AnEndingSignalEndsAWait) {
  Seen seen;
  EventLoop loop;
  loop.AddFile(pair[0], kLoopReadable, NoteFile, &seen);
  ::raise(SIGTERM);  // blocked, so pending until the wait lets it in
  EXPECT_FALSE(loop.RunUntilFinished(StopOnSignal, nullptr));
  EXPECT_EQ(SignalsSeen(), SignalEnd::kStop);
  EXPECT_TRUE(seen.events.empty());
}

// A pause lets the signals in (noted, not acted on) and returns at its deadline: the
// signal is there for the kit to carry out after it.
TEST_F(EventLoopTest, APauseNotesSignalsAndReturns) {
  ::raise(SIGINT);
  PauseMs(30);
  EXPECT_EQ(SignalsSeen(), SignalEnd::kStop);
}

// A negative descriptor is left out, so a waiter can register what it may not have.
TEST_F(EventLoopTest, ANegativeDescriptorIsLeftOut) {
  ScopedSleep sleep(TestSleep);
  Seen seen;
  EventLoop loop;
  loop.AddFile(-1, kLoopReadable, NoteFile, &seen);
  loop.AddDeadlineAfter(10, TestClock);
  EXPECT_EQ(loop.WaitOnce(), 0);
  EXPECT_TRUE(seen.events.empty());
}

// A run's clock whose time passes only when a wait hands it over; what the time brings
// (a key) is typed into a port then.
class PassingClock final : public RunClock {
 public:
  int64_t NowMs() const override { return now; }
  void Pause(int) override {}
  void LetTimePass(int timeout_ms) override {
    passed.push_back(timeout_ms);
    now += timeout_ms;
    if (brings_a_key != nullptr) brings_a_key->Type("k");
  }
  int64_t now = 1000;
  std::vector<int> passed;
  FakePort* brings_a_key = nullptr;
};

// A port without a descriptor is asked what is ready: one that has something keeps the
// pass from sleeping; with only such ports, the wait's time passes on the run's clock
// and the pass looks again. Beside a descriptor, the pass sleeps on the descriptor.
TEST_F(EventLoopTest, PortsWithoutADescriptorAreAskedAndTheWaitsTimePassesOnTheClock) {
  struct Case {
    const char* name;
    bool typed_first;
    bool time_brings_a_key;
    bool beside_a_descriptor;
    std::vector<int> passed;  // on the run's clock
    std::vector<int> slept;   // the descriptor's wait
    std::vector<std::string> handled;
  };
  const Case cases[] = {
      {"a key waiting: nothing sleeps", true, false, false, {}, {}, {"readable"}},
      {"nothing ready: the time passes, and the key it brought is handled", false, true, false,
       {300}, {}, {"readable", "deadline"}},
      {"nothing ready, nothing comes", false, false, false, {300}, {}, {"deadline"}},
      {"beside a descriptor", false, true, true, {}, {300}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSleep sleep(TestSleep);
    g_sleeps.clear();
    FakePort port;
    if (c.typed_first) port.Type("k");
    PassingClock clock;
    if (c.time_brings_a_key) clock.brings_a_key = &port;
    Seen seen;
    EventLoop loop;
    loop.PassTimeOn(clock);
    loop.AddPort(port, kLoopReadable, NoteFile, &seen);
    FdPort descriptor(pair[0]);
    if (c.beside_a_descriptor) loop.AddPort(descriptor, kLoopReadable);
    loop.AddDeadlineAfter(300, clock, NoteDeadline, &seen);
    loop.WaitOnce();
    EXPECT_EQ(clock.passed, c.passed);
    EXPECT_EQ(g_sleeps, c.slept);
    EXPECT_EQ(seen.events, c.handled);
  }
}

}  // namespace

// The quiet check answers "quiet" only while a look would find nothing: each thing that
// a look reports (input, the peer gone, a signal, either of two descriptors hung up)
// makes it say so, and it keeps saying so until the cause is taken away.
TEST_F(EventLoopTest, TheQuietCheckIsQuietOnlyWhileALookWouldFindNothing) {
  struct Row {
    const char* name;
    void (*cause)(int peer);
  };
  const Row rows[] = {
      {"a key typed", [](int peer) { ASSERT_EQ(::write(peer, "k", 1), 1); }},
      {"the peer closed", [](int peer) { ::close(peer); }},
      {"the peer stopped sending", [](int peer) { ::shutdown(peer, SHUT_WR); }},
      {"an ending signal", [](int) { ::raise(SIGTERM); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int link[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    QuietCheck check;
    ASSERT_TRUE(check.Watch(link[0], link[0]));
    EXPECT_TRUE(check.Quiet());
    EXPECT_TRUE(check.Quiet()) << "asking changes nothing";
    row.cause(link[1]);
    EXPECT_FALSE(check.Quiet());
    EXPECT_FALSE(check.Quiet()) << "level-triggered: still there";
    EXPECT_EQ(WaitForFile(link[0], kLoopReadable, 0) != 0 || SignalsNoted() != SignalEnd::kNone,
              true)
        << "the full look finds it";
    ::close(link[0]);
    if (std::string(row.name) != "the peer closed") ::close(link[1]);
    StopSupervision();  // the signal noted is forgotten with the run
    StartSupervision();
  }
}

TEST_F(EventLoopTest, TheQuietCheckSeesTheOutputDescriptorHangUp) {
  int out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
  QuietCheck check;
  ASSERT_TRUE(check.Watch(pair[0], out[0]));
  EXPECT_TRUE(check.Quiet());
  ::close(out[1]);
  EXPECT_FALSE(check.Quiet());
  ::close(out[0]);
}

TEST(QuietCheck, WithoutASignalDescriptorItNeverAnswersQuiet) {
  int link[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
  QuietCheck check;
  EXPECT_FALSE(check.Watch(link[0], link[0])) << "outside supervision a signal could be missed";
  EXPECT_FALSE(check.Quiet());
  ::close(link[0]);
  ::close(link[1]);
}
