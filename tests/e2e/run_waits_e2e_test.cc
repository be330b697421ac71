// kelvarn while one of its waits is held up from outside: a caller whose terminal has
// stopped taking output (the sysop and a watcher are still served), and a run stopped
// by a signal and sent on again (the time is looked at at once).
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"

namespace {

constexpr int kWaitMs = 10000;

class HeldRun : public ::testing::Test {
 protected:
  // The real program, or (with a run clock) fixed_kelvarn whose minute lasts minute_ms
  // and whose sleeps are left whole.
  void Start(int minutes_left, int minute_ms = 0) {
    DropFileLines drop = RemoteCall("5", minutes_left);
    WriteSampleGameDir(dir_.path, 1, drop);
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = {"1"};
    o.stdin_fd = o.stdout_fd = caller_.slave;
    o.controlling_tty = caller_.slave;
    std::string program = BuiltProgram("kelvarn");
    if (minute_ms > 0) {
      program = FixedKelvarn(o);
      SetRunClock(o, minute_ms);
      o.env["FIXED_STEP_MS"] = "0";
      day_key_ = FixedDayKey();
    }
    run_ = Spawn(program, o);
    ASSERT_TRUE(ReadUntil(caller_.master, "Your command, ", kWaitMs, &caller_seen_))
        << caller_seen_;
  }
  void TearDown() override {
    ::tcflow(caller_.slave, TCOON);
    if (run_ > 0) WaitForExit(run_, 1);
    if (watcher_ > 0) WaitForExit(watcher_, 1);
  }
  bool Marked() {
    return dir_.Read("KELVARN.DAT") == RegisterBytes(day_key_, {5});
  }
  // The run's exit code, or -1 when it has not ended within_ms.
  int RunEndsWithin(int within_ms) {
    int code = WaitForExit(run_, within_ms);
    run_ = -1;
    return code;
  }

  ScratchDir dir_;
  Pty caller_, sysop_;
  pid_t run_ = -1, watcher_ = -1;
  uint16_t day_key_ = TodayKey();
  std::string caller_seen_, sysop_bytes_;  // what the watcher said after the view
  SysopView view_;
};

// The caller's terminal stops taking output (as Ctrl-S would hold it) while a screen
// is on its way: the write waits on the caller, and meanwhile a watcher attaches, sees
// the screen, and F10 ends the visit in order within the drain's bound, long before the
// minute after which a stalled caller is given up.
TEST_F(HeldRun, F10WhileTheCallerHasStoppedReadingEndsInOrder) {
  Start(30);
  ASSERT_EQ(::tcflow(caller_.slave, TCOOFF), 0);
  WriteAll(caller_.master, "e");  // into the hut: a screen that cannot leave
  ::usleep(300 * 1000);

  SpawnOptions o;
  o.cwd = dir_.path;
  o.args = {"1"};
  o.stdin_fd = o.stdout_fd = sysop_.slave;
  o.controlling_tty = sysop_.slave;
  o.env = {{"LC_ALL", "C"}};
  watcher_ = Spawn(BuiltProgram("kelvarn-watch"), o);
  ASSERT_TRUE(view_.WaitFor(sysop_.master, "Time: 30", kWaitMs))
      << "a watcher attaches while the write waits";
  EXPECT_TRUE(view_.WaitFor(sysop_.master, "Your Choice, ", kWaitMs))
      << "the screen on its way to the caller";
  WriteAll(sysop_.master, kF10);
  // The end's pause and the drain's bound, well short of the stall's minute.
  EXPECT_EQ(RunEndsWithin(500 + 5000 + 3000), 0);
  EXPECT_TRUE(Marked()) << "the visit is marked";
  EXPECT_FALSE(dir_.Exists("player.daX"));
  sysop_bytes_ += ReadFor(sysop_.master, 300, 3000);
  EXPECT_EQ(WaitForExit(watcher_, kWaitMs), 0);
  watcher_ = -1;
  EXPECT_NE(sysop_bytes_.find("Node 1: The sysop ended the game."), std::string::npos)
      << sysop_bytes_;
}

// A run stopped at a prompt while its last minute runs out ends at once when it goes on,
// not when the wait it was stopped in would have run out. The run's minute lasts 10 s
// here, and its sleeps are whole: the wait it is stopped in lasts up to that minute.
TEST_F(HeldRun, StoppedWhileTheTimeRanOutEndsAtOnceWhenItGoesOn) {
  constexpr int kMinuteMs = 10000;
  Start(1, kMinuteMs);
  ::usleep(500 * 1000);
  ASSERT_EQ(::kill(run_, SIGSTOP), 0);
  ::usleep((kMinuteMs + 1000) * 1000);  // past the minute boundary of the time used
  ASSERT_EQ(::kill(run_, SIGCONT), 0);
  EXPECT_EQ(RunEndsWithin(1000), 0) << "ended within a second of going on";
  caller_seen_ += ReadFor(caller_.master, 200, 2000);
  EXPECT_TRUE(caller_seen_.ends_with("\r\n")) << "the time's end: an empty line";
  EXPECT_TRUE(Marked());
}

}  // namespace
