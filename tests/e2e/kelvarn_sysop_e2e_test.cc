// kelvarn with a sysop watching: the caller on one pseudo-terminal, the sysop's console
// on another (CONSOLE), or a local call on the program's own terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "door/local_screen.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = 10000;
const std::string kF1 = "\x1bOP", kF2 = "\x1bOQ", kF7 = "\x1b[18~", kF8 = "\x1b[19~", kF10 = "\x1b[21~";

uint16_t TodayKey() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return static_cast<uint16_t>(local.tm_year + 1900 + local.tm_mon + 1 + local.tm_mday);
}

bool Marked(const ScratchDir& dir, int record) {
  std::string reg = dir.Read("KELVARN.DAT");
  return reg.size() == 152 && (static_cast<uint8_t>(reg[0]) | (static_cast<uint8_t>(reg[1]) << 8)) == TodayKey() &&
         reg[2 + record] == 1;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// What the sysop's terminal shows, rebuilt from the bytes drawn on it.
struct SysopView {
  SysopView() { screen.window_rows = kScreenRows; }
  void Take(const std::string& bytes) { ScreenWriteAnsi(screen, bytes); }
  std::string Row(int row) const { return ScreenRowText(screen, row); }
  LocalScreen screen;
};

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
    ::tcgetattr(caller_.slave, &caller_mode_);
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = {"1"};
    o.stdin_fd = o.stdout_fd = caller_.slave;
    o.controlling_tty = caller_.slave;
    pid_ = Spawn(BuiltProgram("kelvarn"), o);
  }
  void TearDown() override {
    if (pid_ > 0) WaitForExit(pid_, 1);
  }
  bool CallerSees(std::string_view text) {
    bool ok = ReadUntil(caller_.master, text, kWaitMs, &caller_seen_);
    EXPECT_TRUE(ok) << "caller waiting for " << text << "; saw " << caller_seen_;
    return ok;
  }
  // Reads the sysop's terminal until a row (any row for -1) shows text.
  bool SysopSees(int row, std::string_view text) {
    for (int i = 0; i < 100; ++i) {
      for (int r = 0; r < kScreenRows; ++r) {
        if ((row < 0 || r == row) && view_.Row(r).find(text) != std::string::npos) return true;
      }
      view_.Take(ReadFor(sysop_.master, 100, 200));
    }
    ADD_FAILURE() << "sysop row " << row << " never showed " << text << "; row 24 shows " << view_.Row(24);
    return false;
  }
  void SysopTypes(std::string_view keys) { WriteAll(sysop_.master, keys); }
  int Finish() {
    caller_seen_ += ReadFor(caller_.master, 200, 3000);
    view_.Take(ReadFor(sysop_.master, 100, 1000));
    int code = WaitForExit(pid_, kWaitMs);
    pid_ = -1;
    return code;
  }
  void ExpectTerminalsAsFound() {
    termios now;
    ::tcgetattr(sysop_.slave, &now);
    EXPECT_TRUE(SameMode(now, sysop_mode_)) << "sysop's terminal";
    ::tcgetattr(caller_.slave, &now);
    EXPECT_TRUE(SameMode(now, caller_mode_)) << "caller's terminal";
  }

  ScratchDir dir_;
  Pty caller_, sysop_;
  termios sysop_mode_{}, caller_mode_{};
  pid_t pid_ = -1;
  std::string caller_seen_;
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
  // The caller never sees the sysop's keys or the status line.
  EXPECT_EQ(caller_seen_.find("Time:"), std::string::npos);
  SysopTypes(kF10);
  ASSERT_TRUE(CallerSees("returning you to the BBS!"));
  EXPECT_EQ(Finish(), 0);
  EXPECT_NE(caller_seen_.find("] \r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!"),
            std::string::npos);
  EXPECT_TRUE(caller_seen_.ends_with("returning you to the BBS!"));
  EXPECT_TRUE(Marked(dir_, 5));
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
  WriteAll(caller_.master, "zq7");
  EXPECT_TRUE(SysopSees(-1, "zq7"));
  EXPECT_TRUE(SysopSees(-1, "hello"));
  WriteAll(caller_.master, "\x1b");
  ASSERT_TRUE(CallerSees("Chat ended."));
  // The read that was pending when the chat began returns 3, which is no "R": the
  // player goes into the hut.
  ASSERT_TRUE(CallerSees("Your Choice, "));
  WriteAll(caller_.master, "f");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(Marked(dir_, 5));
  ExpectTerminalsAsFound();
}

// The sysop ends a visit after the reward was granted, by F10 or by taking the caller's
// time away: the reward is saved all the same.
class SysopEndsAfterAReward : public SysopWatching {
 protected:
  // Plays the staff coin up to the MORE after the flip; true when it paid.
  bool PlayToTheReward() {
    EXPECT_TRUE(CallerSees("Your command, "));
    WriteAll(caller_.master, "e");
    EXPECT_TRUE(CallerSees("Your Choice, "));
    WriteAll(caller_.master, "b");
    EXPECT_TRUE(CallerSees("Which side do choose?"));
    EXPECT_TRUE(CallerSees("] "));
    WriteAll(caller_.master, "s");
    EXPECT_TRUE(CallerSees("MORE"));
    EXPECT_TRUE(SysopSees(24, "Time: 30"));
    return caller_seen_.find("STAFF!") != std::string::npos;
  }
  void ExpectRewardKeptAndVisitMarked(bool paid) {
    std::string expected = players_;
    if (paid) expected[5 * 236 + 215] = static_cast<char>(expected[5 * 236 + 215] + 1);
    EXPECT_EQ(dir_.Read("player.dat"), expected);
    EXPECT_TRUE(Marked(dir_, 5));
  }
};

TEST_F(SysopEndsAfterAReward, ByF10) {
  bool paid = PlayToTheReward();
  SysopTypes(kF10);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(caller_seen_.ends_with("returning you to the BBS!"));
  ExpectRewardKeptAndVisitMarked(paid);
}

TEST_F(SysopEndsAfterAReward, ByTakingTheTimeAway) {
  bool paid = PlayToTheReward();
  SysopTypes(kF8 + kF8 + kF8 + kF8 + kF8 + kF8);
  EXPECT_EQ(Finish(), 0);
  // Time used up: one empty line after the MORE prompt, nothing else.
  EXPECT_TRUE(caller_seen_.ends_with(">\r\n"));
  ExpectRewardKeptAndVisitMarked(paid);
}

TEST(LocalCall, TheProgramsOwnTerminalIsPutBackHoweverTheVisitEnds) {
  enum class End { kFinished, kF10, kSigterm, kHangUp };
  for (End end : {End::kFinished, End::kF10, End::kSigterm, End::kHangUp}) {
    SCOPED_TRACE(static_cast<int>(end));
    ScratchDir dir;
    DropFileLines drop;  // COM port 0: a local call on the sysop's own terminal
    drop.record_number = "0";
    WriteSampleGameDir(dir.path, 1, drop);
    Pty tty;
    termios before;
    ::tcgetattr(tty.slave, &before);
    SpawnOptions o;
    o.cwd = dir.path;
    o.args = {"1"};
    o.stdin_fd = o.stdout_fd = tty.slave;
    o.controlling_tty = tty.slave;
    pid_t pid = Spawn(BuiltProgram("kelvarn"), o);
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
    EXPECT_TRUE(SameMode(before, after)) << std::hex << before.c_lflag << " " << after.c_lflag << " "
                                         << before.c_iflag << " " << after.c_iflag << " " << before.c_oflag
                                         << " " << after.c_oflag;
    EXPECT_TRUE(Marked(dir, 0));
    if (end == End::kF10) {
      bool shown = false;
      for (int row = 0; row < 25; ++row)
        shown |= view.Row(row).find("The SYSOP has terminated the game") != std::string::npos;
      EXPECT_TRUE(shown);
    }
  }
}

}  // namespace
