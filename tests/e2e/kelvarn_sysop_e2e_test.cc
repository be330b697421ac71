// kelvarn with a sysop watching: the caller on one pseudo-terminal, the sysop's console
// on another (CONSOLE), or a local call on the program's own terminal. (kelvarn-watch
// attached from another terminal: watched_from_anywhere_e2e_test.cc.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

#include "door/local_screen.h"
#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/pty_call.h"
#include "tests/support/sysop_view.h"
#include "tests/support/terminal_modes.h"

namespace {

constexpr int kWaitMs = 10000;

class SysopWatching : public ::testing::Test {
 protected:
  void SetUp() override {
    DropFileLines drop;
    drop.record_number = "5";
    drop.display_mode = 5;
    drop.minutes_left = 30;
    drop.caller_name = "Elspeth Caller";
    drop.com_port = 1;
    drop.baud_rate = 57600;
    WriteSampleGameDir(dir_.path, 1, drop, {"CONSOLE " + sysop_.slave_path});
    players_ = dir_.Read("player.dat");
    ::tcgetattr(sysop_.slave, &sysop_mode_);
    SpawnOptions o;
    o.env["FIXED_FLIPS"] = flips_;
    call_.emplace(dir_, std::vector<std::string>{"1"}, std::vector<std::pair<int, rlim_t>>{}, o);
  }
  bool CallerSees(std::string_view text) { return call_->Expect(text); }
  void CallerTypes(std::string_view keys) { call_->Send(keys); }
  const std::string& CallerSaw() const { return call_->seen; }
  // Reads the sysop's terminal until a row (any row for -1) shows text.
  bool SysopSees(int row, std::string_view text) {
    bool ok = view_.WaitFor(sysop_.master, text, kWaitMs, row);
    EXPECT_TRUE(ok) << "sysop row " << row << " never showed " << text << "; row 24 shows "
                    << view_.Row(24);
    return ok;
  }
  void SysopTypes(std::string_view keys) { WriteAll(sysop_.master, keys); }
  // The run's end, then all it sent: the caller's terminal is read to its end after the
  // run ended, the sysop's for what the kernel still holds on its way (its slave stays
  // open for the modes' check).
  int Finish() {
    int code = call_->Finish();
    view_.Take(ReadFor(sysop_.master, 50, 1000));
    return code;
  }
  void ExpectTerminalsAsFound() {
    termios now;
    ::tcgetattr(sysop_.slave, &now);
    EXPECT_TRUE(SameModes(now, sysop_mode_)) << "sysop's terminal";
    EXPECT_TRUE(call_->TerminalRestored()) << "caller's terminal";
  }

  ScratchDir dir_;
  Pty sysop_;
  termios sysop_mode_{};
  const char* flips_ = kFirstSideFlips;  // the keeper's draws
  std::optional<PtyCall> call_;  // started once the game directory names the console
  std::string players_;
  SysopView view_;
};

TEST_F(SysopWatching, StatusLineTimeKeysAndTheSysopsEnd) {
  ASSERT_TRUE(CallerSees("Your command, "));
  ASSERT_TRUE(SysopSees(24, "ELSPETH CALLER"));
  EXPECT_TRUE(SysopSees(24, "Kelvarn - Node 1"));
  EXPECT_TRUE(SysopSees(24, "Time: 30"));
  // The name starts where the centring puts it: (80 - 16) / 2 + 1 = column 33.
  EXPECT_EQ(view_.Row(24).find("Kelvarn - Node 1"), 32u);
  SysopTypes(kF7 + kF7 + kF8);
  EXPECT_TRUE(SysopSees(24, "Time: 35"));
  SysopTypes(kF1);
  EXPECT_TRUE(SysopSees(24, "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game"));
  SysopTypes(kF10);
  ASSERT_TRUE(CallerSees("returning you to the BBS!"));
  EXPECT_EQ(Finish(), 0);
  // The caller never sees the sysop's keys or the status line: all the caller got, read
  // after the end.
  EXPECT_EQ(CallerSaw().find("Time:"), std::string::npos);
  EXPECT_EQ(CallerSaw().find("F1 Help"), std::string::npos);
  EXPECT_NE(CallerSaw().find("] \r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!"),
            std::string::npos);
  EXPECT_TRUE(CallerSaw().ends_with("returning you to the BBS!"));
  EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
  EXPECT_EQ(dir_.Read("player.dat"), players_);
  ExpectTerminalsAsFound();
}

TEST_F(SysopWatching, ChatThenTheGameGoesOn) {
  ASSERT_TRUE(CallerSees("Your command, "));
  ASSERT_TRUE(SysopSees(24, "Time:"));
  SysopTypes(kF2);
  ASSERT_TRUE(CallerSees("The SYSOP would like to chat with you."));
  SysopTypes("hello");
  ASSERT_TRUE(CallerSees("hello"));
  CallerTypes("zq7");
  EXPECT_TRUE(SysopSees(-1, "zq7"));
  EXPECT_TRUE(SysopSees(-1, "hello"));
  CallerTypes("\x1b");
  ASSERT_TRUE(CallerSees("Chat ended."));
  // The chat answered nothing: the prompt is there again, and the caller's key answers it.
  ASSERT_TRUE(CallerSees("Your command, "));
  CallerTypes("e");
  ASSERT_TRUE(CallerSees("Your Choice, "));
  CallerTypes("f");
  ASSERT_TRUE(CallerSees("MORE"));
  CallerTypes("\r");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
  ExpectTerminalsAsFound();
}

// The sysop stops the console's output for a few seconds, longer than any write would be
// waited for: the caller is served all the while, and the console is kept, its keys act,
// and it is drawn whole once it takes output again.
TEST_F(SysopWatching, AConsoleHeldForAFewSecondsIsKeptAndDrawnWhole) {
  ASSERT_TRUE(CallerSees("Your command, "));
  ASSERT_TRUE(SysopSees(24, "Time: 30"));
  ASSERT_EQ(::tcflow(sysop_.slave, TCOOFF), 0);
  CallerTypes("e");
  ASSERT_TRUE(CallerSees("Your Choice, "));
  ::usleep(3000000);
  EXPECT_EQ(ReadFor(sysop_.master, 100, 200), "") << "nothing while it holds";
  ASSERT_EQ(::tcflow(sysop_.slave, TCOON), 0);
  view_ = SysopView();  // what comes now, on a blank terminal
  EXPECT_TRUE(SysopSees(-1, "Your Choice, "));
  EXPECT_TRUE(SysopSees(24, "Time: 30")) << "the unchanged status line is drawn again too";
  SysopTypes(kF7);
  EXPECT_TRUE(SysopSees(24, "Time: 35"));
  SysopTypes(kF10);
  ASSERT_TRUE(CallerSees("returning you to the BBS!"));
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
  ExpectTerminalsAsFound();
}

// The sysop ends a visit after the reward was granted, by F10 or by taking the caller's
// time away: the reward is saved all the same. The keeper's draw is fixed above 50, so
// the staff, the coin's second side, comes up and the guess of it pays one mystical
// skill point.
class SysopEndsAfterAReward : public SysopWatching {
 protected:
  SysopEndsAfterAReward() { flips_ = "90 0"; }
  // Plays the staff coin up to the MORE after the flip.
  void PlayToTheReward() {
    EXPECT_TRUE(CallerSees("Your command, "));
    CallerTypes("e");
    EXPECT_TRUE(CallerSees("Your Choice, "));
    CallerTypes("b");
    EXPECT_TRUE(CallerSees("Which side do choose?"));
    EXPECT_TRUE(CallerSees("] "));
    CallerTypes("s");
    EXPECT_TRUE(CallerSees("MORE"));
    EXPECT_TRUE(SysopSees(24, "Time: 30"));
  }
  void ExpectRewardKeptAndVisitMarked() {
    std::string expected = players_;
    expected[5 * 236 + 215] = static_cast<char>(expected[5 * 236 + 215] + 1);
    EXPECT_EQ(dir_.Read("player.dat"), expected);
    EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
  }
};

TEST_F(SysopEndsAfterAReward, ByF10) {
  PlayToTheReward();
  SysopTypes(kF10);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(CallerSaw().ends_with("returning you to the BBS!"));
  ExpectRewardKeptAndVisitMarked();
}

TEST_F(SysopEndsAfterAReward, ByTakingTheTimeAway) {
  PlayToTheReward();
  SysopTypes(kF8 + kF8 + kF8 + kF8 + kF8 + kF8);
  EXPECT_EQ(Finish(), 0);
  // Time used up: one empty line after the MORE prompt, nothing else.
  EXPECT_TRUE(CallerSaw().ends_with(">\r\n"));
  ExpectRewardKeptAndVisitMarked();
}

// A local call as player 0 (COM port 0) on the sysop's own terminal.
pid_t StartLocalCall(const ScratchDir& dir, const Pty& tty) {
  DropFileLines drop;
  drop.record_number = "0";
  WriteSampleGameDir(dir.path, 1, drop);
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = {"1"};
  o.stdin_fd = o.stdout_fd = tty.slave;
  o.controlling_tty = tty.slave;
  SetRunClock(o, kRealMinuteMs);  // a lone Escape on the keyboard is told by the run's clock
  return Spawn(FixedKelvarn(o), o);
}

TEST(LocalCall, TheProgramsOwnTerminalIsPutBackHoweverTheVisitEnds) {
  enum class End { kFinished, kF10, kSigterm, kHangUp };
  for (End end : {End::kFinished, End::kF10, End::kSigterm, End::kHangUp}) {
    SCOPED_TRACE(static_cast<int>(end));
    ScratchDir dir;
    Pty tty;
    termios before;
    ::tcgetattr(tty.slave, &before);
    pid_t pid = StartLocalCall(dir, tty);
    SysopView view;
    std::string seen;
    ASSERT_TRUE(ReadUntil(tty.master, "[", kWaitMs, &seen));
    for (int i = 0; i < 50 && view.Row(24).find("Time:") == std::string::npos; ++i) {
      view.Take(seen);
      seen = ReadFor(tty.master, 100, 200);
    }
    switch (end) {
      case End::kFinished: WriteAll(tty.master, "r"); usleep(300000); WriteAll(tty.master, "\r"); break;
      case End::kF10: WriteAll(tty.master, kF10); break;
      case End::kSigterm: kill(pid, SIGTERM); break;
      case End::kHangUp: tty.CloseMaster(); break;
    }
    if (end != End::kHangUp) view.Take(ReadFor(tty.master, 300, 3000));
    EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
    // A hung-up terminal has no mode left to check.
    termios after = before;
    if (end != End::kHangUp) {
      ASSERT_EQ(::tcgetattr(tty.slave, &after), 0);
    }
    EXPECT_TRUE(SameModes(before, after));
    EXPECT_TRUE(MarkedOnTheFixedDay(dir, 0));
    if (end == End::kF10) {
      bool shown = false;
      for (int row = 0; row < 25; ++row)
        shown |= view.Row(row).find("The SYSOP has terminated the game") != std::string::npos;
      EXPECT_TRUE(shown);
    }
  }
}

// The program's own terminal, resized while the visit waits for a key, is drawn whole at
// once for its new size: the status line on its last row.
TEST(LocalCall, AResizedTerminalIsRedrawnAtOnce) {
  ScratchDir dir;
  Pty tty;
  pid_t pid = StartLocalCall(dir, tty);
  SysopView view;
  std::string seen;
  ASSERT_TRUE(ReadUntil(tty.master, "Your command, ", kWaitMs, &seen));
  for (int i = 0; i < 50 && view.Row(24).find("Time:") == std::string::npos; ++i) {
    view.Take(seen);
    seen = ReadFor(tty.master, 100, 200);
  }
  ReadFor(tty.master, 300, 1000);  // the prompt's frame is all there
  struct Size {
    unsigned short rows, cols;
  };
  for (Size size : {Size{30, 100}, Size{24, 80}}) {
    SCOPED_TRACE(size.rows);
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    ASSERT_EQ(::ioctl(tty.master, TIOCSWINSZ, &ws), 0);
    // Well within the minute after which the status line would be looked at anyway.
    std::string drawn = ReadFor(tty.master, 300, 2000);
    EXPECT_NE(drawn.find("\x1b[2J"), std::string::npos) << "drawn whole";
    std::string status_row = "\x1b[" + std::to_string(size.rows) + ";1H";
    EXPECT_NE(drawn.find(status_row), std::string::npos) << ::testing::PrintToString(drawn);
  }
  WriteAll(tty.master, kF10);
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir, 0));
}

// A local call's terminal is its only keyboard: holding its output for a few seconds
// loses nothing, and the call is played to its end once the terminal takes output again.
TEST(LocalCall, TheSysopHoldsTheOutputAndKeepsTheKeyboard) {
  ScratchDir dir;
  Pty tty;
  termios before;
  ::tcgetattr(tty.slave, &before);
  pid_t pid = StartLocalCall(dir, tty);
  std::string seen;
  ASSERT_TRUE(ReadUntil(tty.master, "Your command, ", kWaitMs, &seen));
  ReadFor(tty.master, 300, 3000);
  ASSERT_EQ(::tcflow(tty.slave, TCOOFF), 0);
  WriteAll(tty.master, "e");  // the hut is drawn, or would be
  ::usleep(3000000);
  EXPECT_EQ(ReadFor(tty.master, 100, 200), "");
  ASSERT_EQ(::tcflow(tty.slave, TCOON), 0);
  SysopView view;
  auto shows = [&](int row, std::string_view text) {
    for (int i = 0; i < 50; ++i) {
      for (int r = 0; r < kScreenRows; ++r) {
        if ((row < 0 || r == row) && view.Row(r).find(text) != std::string::npos) return true;
      }
      view.Take(ReadFor(tty.master, 100, 200));
    }
    ADD_FAILURE() << "never shown: " << text << "; row 24 shows " << view.Row(24);
    return false;
  };
  EXPECT_TRUE(shows(-1, "Your Choice, "));
  EXPECT_TRUE(shows(24, "Time:")) << "drawn whole";
  WriteAll(tty.master, "f");
  EXPECT_TRUE(shows(-1, "MORE"));
  WriteAll(tty.master, "\r");
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir, 0));
  termios after;
  ASSERT_EQ(::tcgetattr(tty.slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
}

// A local call whose screen fails (its terminal hung up) while its keys come from
// elsewhere: the call ends in order, as when its keyboard ends, and is never left running
// without its console.
TEST(LocalCall, AScreenThatFailsEndsTheCallInOrder) {
  ScratchDir dir;
  DropFileLines drop;
  drop.record_number = "0";
  WriteSampleGameDir(dir.path, 1, drop);
  Pty screen;
  Pipe keys;
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = {"1"};
  o.stdin_fd = keys.read;
  o.stdout_fd = screen.slave;
  pid_t pid = Spawn(FixedKelvarn(o), o);
  keys.CloseRead();
  std::string seen;
  ASSERT_TRUE(ReadUntil(screen.master, "Your command, ", kWaitMs, &seen));
  ReadFor(screen.master, 300, 3000);
  screen.CloseMaster();
  WriteAll(keys.write, "e");  // the hut's screen meets the hung-up terminal
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir, 0));
}

TEST(LocalCall, F2OpensTheChatForTheSysopAlone) {
  ScratchDir dir;
  Pty tty;
  pid_t pid = StartLocalCall(dir, tty);  // the sysop types on both sides
  // Typed keys are drawn one frame each, so the screen is read back; a line the hut
  // clears again at once is found in the bytes.
  SysopView view;
  auto shows = [&](std::string_view text) {
    bool ok = view.WaitForDrawn(tty.master, text, kWaitMs);
    EXPECT_TRUE(ok) << "never shown: " << text;
    return ok;
  };
  ASSERT_TRUE(shows("Your command, "));
  WriteAll(tty.master, kF2);
  ASSERT_TRUE(shows("The SYSOP would like to chat with you."));
  WriteAll(tty.master, "testing");
  ASSERT_TRUE(shows("testing"));
  WriteAll(tty.master, "\x1b");  // a lone Escape on the local keyboard
  ASSERT_TRUE(shows("Chat ended."));
  // The chat answered nothing (it would have gone into the hut): the sysop's "r" answers
  // the approach, and the way back to the forest follows.
  WriteAll(tty.master, "r");
  ASSERT_TRUE(shows("tommorow...."));
  WriteAll(tty.master, kF10);
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir, 0));
}

}  // namespace
