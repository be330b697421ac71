// kelvarn with a sysop watching: the caller on one pseudo-terminal, the sysop's console
// on another (CONSOLE), or a local call on the program's own terminal.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "door/terminal_guard.h"
#include "door/watch_socket.h"

#include "door/local_screen.h"
#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"
#include "tests/support/terminal_modes.h"

namespace {

constexpr int kWaitMs = 10000;

bool Marked(const ScratchDir& dir, int record) {
  std::string reg = dir.Read("KELVARN.DAT");
  return reg.size() == 152 && (static_cast<uint8_t>(reg[0]) | (static_cast<uint8_t>(reg[1]) << 8)) == FixedDayKey() &&
         reg[2 + record] == 1;
}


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
    pid_ = Spawn(FixedKelvarn(o), o);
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
    bool ok = view_.WaitFor(sysop_.master, text, kWaitMs, row);
    EXPECT_TRUE(ok) << "sysop row " << row << " never showed " << text << "; row 24 shows "
                    << view_.Row(24);
    return ok;
  }
  void SysopTypes(std::string_view keys) { WriteAll(sysop_.master, keys); }
  // The run's end, then all it sent: the terminals are read after it ended, for what
  // the kernel still holds on its way (both slaves stay open for the modes' checks).
  int Finish() {
    int code = ReadUntilExit(caller_.master, pid_, kWaitMs, &caller_seen_);
    pid_ = -1;
    caller_seen_ += ReadFor(caller_.master, 50, 1000);
    view_.Take(ReadFor(sysop_.master, 50, 1000));
    return code;
  }
  void ExpectTerminalsAsFound() {
    termios now;
    ::tcgetattr(sysop_.slave, &now);
    EXPECT_TRUE(SameModes(now, sysop_mode_)) << "sysop's terminal";
    ::tcgetattr(caller_.slave, &now);
    EXPECT_TRUE(SameModes(now, caller_mode_)) << "caller's terminal";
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
  SysopTypes(kF10);
  ASSERT_TRUE(CallerSees("returning you to the BBS!"));
  EXPECT_EQ(Finish(), 0);
  // The caller never sees the sysop's keys or the status line: all the caller got, read
  // after the end.
  EXPECT_EQ(caller_seen_.find("Time:"), std::string::npos);
  EXPECT_EQ(caller_seen_.find("F1 Help"), std::string::npos);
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
  // The chat answered nothing: the prompt is there again, and the caller's key answers it.
  ASSERT_TRUE(CallerSees("Your command, "));
  WriteAll(caller_.master, "e");
  ASSERT_TRUE(CallerSees("Your Choice, "));
  WriteAll(caller_.master, "f");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(Marked(dir_, 5));
  ExpectTerminalsAsFound();
}

// The sysop stops the console's output for a few seconds, longer than any write would be
// waited for: the caller is served all the while, and the console is kept, its keys act,
// and it is drawn whole once it takes output again.
TEST_F(SysopWatching, AConsoleHeldForAFewSecondsIsKeptAndDrawnWhole) {
  ASSERT_TRUE(CallerSees("Your command, "));
  ASSERT_TRUE(SysopSees(24, "Time: 30"));
  ASSERT_EQ(::tcflow(sysop_.slave, TCOOFF), 0);
  WriteAll(caller_.master, "e");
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
    EXPECT_TRUE(Marked(dir, 0));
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
  EXPECT_TRUE(Marked(dir, 0));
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
  EXPECT_TRUE(Marked(dir, 0));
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
  EXPECT_TRUE(Marked(dir, 0));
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
  EXPECT_TRUE(Marked(dir, 0));
}

// kelvarn-watch: a remote call with no console of its own, watched from another terminal.
class WatchedFromAnywhere : public ::testing::Test {
 protected:
  void SetUp() override {
    DropFileLines drop = RemoteCall("5", 30);
    drop.caller_name = "Elspeth Caller";
    WriteSampleGameDir(dir_.path, 1, drop);
    ::chmod(dir_.path.c_str(), 0755);  // another user's watcher must find the directory
    players_ = dir_.Read("player.dat");
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = {"1"};
    o.stdin_fd = o.stdout_fd = caller_.slave;
    o.controlling_tty = caller_.slave;
    run_ = Spawn(FixedKelvarn(o), o);
    ASSERT_TRUE(CallerSees("Your command, "));
  }
  void TearDown() override {
    if (run_ > 0) WaitForExit(run_, 1);
    if (watcher_ > 0) WaitForExit(watcher_, 1);
  }
  bool CallerSees(std::string_view text) {
    bool ok = ReadUntil(caller_.master, text, kWaitMs, &caller_seen_);
    EXPECT_TRUE(ok) << "caller waiting for " << text << "; saw " << caller_seen_;
    return ok;
  }
  // kelvarn-watch for `user` (this test's own when empty): another user runs a copy that
  // any user may reach, made by UseWatcherCopy first.
  std::string Watcher(const std::string& user) const {
    return user.empty() ? BuiltProgram("kelvarn-watch") : watcher_copy_;
  }
  // False, with *why, when no copy can be made (the test then skips, saying why).
  bool UseWatcherCopy(std::string* why) {
    watcher_copy_ = CopyForAnyUser(BuiltProgram("kelvarn-watch"), bin_, why);
    return !watcher_copy_.empty();
  }
  // kelvarn-watch with `args` on the sysop's terminal; its messages go to out_ and err_.
  pid_t StartWatcher(std::vector<std::string> args, const std::string& user = "") {
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = std::move(args);
    o.stdin_fd = o.stdout_fd = sysop_.slave;
    o.stderr_fd = err_.write;
    o.controlling_tty = sysop_.slave;
    o.run_as_user = user;
    o.env = {{"LC_ALL", "C"}};
    o.limits = {{RLIMIT_CORE, 0}};
    return Spawn(Watcher(user), o);
  }
  // A short run of kelvarn-watch off the terminal: its exit code, *out and *err.
  int RunWatcher(std::vector<std::string> args, std::string* out, std::string* err,
                 const std::string& user = "") {
    Pipe out_pipe, err_pipe;
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = std::move(args);
    o.stdout_fd = out_pipe.write;
    o.stderr_fd = err_pipe.write;
    o.run_as_user = user;
    pid_t pid = Spawn(Watcher(user), o);
    out_pipe.CloseWrite();
    err_pipe.CloseWrite();
    *out = ReadToEnd(out_pipe.read, kWaitMs);
    *err = ReadToEnd(err_pipe.read, kWaitMs);
    return WaitForExit(pid, kWaitMs);
  }
  bool SysopSees(int row, std::string_view text) {
    bool ok = view_.WaitFor(sysop_.master, text, kWaitMs, row);
    EXPECT_TRUE(ok) << "sysop row " << row << " never showed " << text << "; row 23 shows "
                    << view_.Row(23);
    return ok;
  }
  void ExpectSysopTerminalAsFound() {
    termios now;
    ASSERT_EQ(::tcgetattr(sysop_.slave, &now), 0);
    EXPECT_TRUE(SameModes(now, sysop_mode_)) << "the watcher's terminal is put back";
  }
  // The watcher's end: its exit code, with what it said after putting its terminal back,
  // read until it ended and then what the terminal still held.
  int WatcherEnds() {
    std::string said;
    int code = ReadUntilExit(sysop_.master, watcher_, kWaitMs, &said);
    watcher_ = -1;
    said += ReadFor(sysop_.master, 50, 1000);
    view_.Take(said);
    return code;
  }

  ScratchDir dir_, bin_;
  std::string watcher_copy_;
  Pty caller_, sysop_;
  Pipe err_;
  termios sysop_mode_{};
  pid_t run_ = -1, watcher_ = -1;
  std::string caller_seen_, players_;
  SysopView view_;
};

TEST_F(WatchedFromAnywhere, AttachOnA24RowTerminalKeysListDetachAndTheVisitGoesOn) {
  winsize ws{};
  ws.ws_row = 24;  // the most common size: the status line must be on its last row
  ws.ws_col = 80;
  ASSERT_EQ(::ioctl(sysop_.master, TIOCSWINSZ, &ws), 0);
  // The way a sysop finds the terminal's path: a shell has left it in cooked mode.
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  watcher_ = StartWatcher({"1"});
  ASSERT_TRUE(SysopSees(23, "ELSPETH CALLER"));
  EXPECT_TRUE(SysopSees(23, "Kelvarn - Node 1"));
  EXPECT_TRUE(SysopSees(23, "Time: 30"));
  EXPECT_TRUE(SysopSees(-1, "Your command, ")) << "the conversation so far, drawn whole";
  EXPECT_EQ(view_.Row(24), std::string(80, ' ')) << "nothing below the last row";

  // The sysop's keys act, and never reach the caller.
  WriteAll(sysop_.master, kF7 + kF7);
  EXPECT_TRUE(SysopSees(23, "Time: 40"));

  // A smaller window: redrawn whole at once, the status line on its new last row, laid
  // out in its width.
  ws.ws_row = 20;
  ws.ws_col = 60;
  ASSERT_EQ(::ioctl(sysop_.master, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(SysopSees(19, "ELSPETH CALLER        Kelvarn - Node 1             Time: 40 "));
  EXPECT_EQ(view_.Row(23), std::string(80, ' ')) << "the old status row was cleared";
  EXPECT_EQ(view_.Row(19).substr(60), std::string(20, ' '));

  // The list shows the node, watched; a second watcher is turned away.
  std::string out, err;
  EXPECT_EQ(RunWatcher({}, &out, &err), 0) << err;
  EXPECT_NE(out.find("ELSPETH CALLER"), std::string::npos) << out;
  EXPECT_NE(out.find("Elspeth"), std::string::npos) << out;
  EXPECT_NE(out.find(" 40  (watched)"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 4), "Node");
  EXPECT_EQ(RunWatcher({"1"}, &out, &err), 1);
  EXPECT_EQ(err, "kelvarn-watch: node 1 already has a sysop's console or a watcher\n");

  // The caller types on; the watcher sees the conversation.
  WriteAll(caller_.master, "e");
  ASSERT_TRUE(CallerSees("Your Choice, "));
  EXPECT_TRUE(SysopSees(-1, "Your Choice, "));

  // Ctrl-] gives the terminal back as it was found.
  WriteAll(sysop_.master, "\x1d");
  EXPECT_EQ(WatcherEnds(), 0);
  ExpectSysopTerminalAsFound();
  EXPECT_NE(view_.bytes.find("Detached from node 1; the visit goes on without a console.\r\n"),
            std::string::npos);

  // Headless again, so it can be watched again, and the caller finishes.
  EXPECT_EQ(RunWatcher({}, &out, &err), 0);
  EXPECT_EQ(out.find("(watched)"), std::string::npos) << out;
  WriteAll(caller_.master, "f");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(WaitForExit(run_, kWaitMs), 0);
  run_ = -1;
  EXPECT_EQ(caller_seen_.find("Time:"), std::string::npos);
  EXPECT_TRUE(Marked(dir_, 5));
  EXPECT_EQ(dir_.Read("player.dat"), players_);

  EXPECT_EQ(RunWatcher({}, &out, &err), 0);
  EXPECT_EQ(out, "No visits in play in this game directory.\n");
  EXPECT_EQ(RunWatcher({"1"}, &out, &err), 1);
  EXPECT_EQ(err, "kelvarn-watch: no visit in play on node 1 here\n");
}

TEST_F(WatchedFromAnywhere, TheVisitsEndIsToldAndTheTerminalPutBack) {
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  watcher_ = StartWatcher({"1"});
  ASSERT_TRUE(SysopSees(24, "Time: 30"));  // a 25-row terminal: row 25 as ever
  EXPECT_TRUE(SameModes(ModesOf(sysop_.slave), RawModesOf(sysop_mode_)))
      << "the one raw mode while attached, the line as found";
  WriteAll(sysop_.master, kF10);
  ASSERT_TRUE(CallerSees("returning you to the BBS!"));
  EXPECT_EQ(WaitForExit(run_, kWaitMs), 0);
  run_ = -1;
  EXPECT_EQ(WatcherEnds(), 0);
  EXPECT_NE(view_.bytes.find("Node 1: The sysop ended the game.\r\n"), std::string::npos)
      << view_.bytes;
  ExpectSysopTerminalAsFound();
  EXPECT_TRUE(Marked(dir_, 5));
}

TEST_F(WatchedFromAnywhere, RunKilledWhileWatched) {
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  watcher_ = StartWatcher({"1"});
  ASSERT_TRUE(SysopSees(24, "Time: 30"));
  ::kill(run_, SIGKILL);
  WaitForExit(run_, kWaitMs);
  run_ = -1;
  EXPECT_EQ(WatcherEnds(), 0);
  ExpectSysopTerminalAsFound();
  EXPECT_NE(view_.bytes.find("\x1b[0m\x1b[?7h\x1b[?25h"), std::string::npos);
  EXPECT_NE(view_.bytes.find("the run ended without saying how"), std::string::npos);
}

// An ending signal detaches as Ctrl-] does; a fault puts the terminal's mode and flags
// back and the watcher dies by it. Either way the run goes on and takes the next watcher.
TEST_F(WatchedFromAnywhere, AWatcherEndedBySignalGivesItsTerminalBack) {
  struct Case {
    const char* id;
    int signal_number;
    int exit_code;
  } cases[] = {
      {"SIGTERM", SIGTERM, 0},
      {"SIGQUIT", SIGQUIT, 0},
      {"SIGUSR1", SIGUSR1, 0},
      {"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
      {"SIGABRT", SIGABRT, 128 + SIGABRT},
  };
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  int flags_found = ::fcntl(sysop_.slave, F_GETFL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    view_ = SysopView{};
    watcher_ = StartWatcher({"1"});
    ASSERT_TRUE(SysopSees(24, "Time: 30"));
    ::kill(watcher_, c.signal_number);
    EXPECT_EQ(WatcherEnds(), c.exit_code);
    ExpectSysopTerminalAsFound();
    EXPECT_EQ(::fcntl(sysop_.slave, F_GETFL), flags_found);
  }
  // The visit goes on headless, and the caller finishes it.
  WriteAll(caller_.master, "r");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(WaitForExit(run_, kWaitMs), 0);
  run_ = -1;
  EXPECT_TRUE(Marked(dir_, 5));
}

TEST_F(WatchedFromAnywhere, SomethingThatIsNoTerminalIsRefused) {
  std::optional<std::string> prefix;
  {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
    prefix = WatchNamePrefixHere();
    ASSERT_EQ(::chdir(cwd), 0);
  }
  ASSERT_TRUE(prefix);
  int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  socklen_t length;
  sockaddr_un address = WatchAddress(*prefix + "1", &length);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  Pipe not_a_terminal;
  ASSERT_TRUE(SendWatchMessage(client, "ATTACH 0", not_a_terminal.read));
  pollfd p{client, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  std::string answer;
  EXPECT_EQ(ReceiveWatchMessage(client, &answer), WatchReceive::kMessage);
  EXPECT_EQ(answer, "BAD");
  ::close(client);
  // The run did not keep the pipe.
  struct stat pipe_stat;
  ASSERT_EQ(::fstat(not_a_terminal.read, &pipe_stat), 0);
  std::string pipe_name = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(run_) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec).string(), pipe_name);
  }
  // And the call goes on.
  WriteAll(caller_.master, "r");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(WaitForExit(run_, kWaitMs), 0);
  run_ = -1;
}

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
    std::string prefix;
    {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(dir.c_str()) != 0) return;
      prefix = WatchNamePrefixHere().value_or("");
      if (::chdir(cwd) != 0) return;
    }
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
  WriteAll(caller_.master, "r");
  ASSERT_TRUE(CallerSees("MORE"));
  WriteAll(caller_.master, "\r");
  EXPECT_EQ(WaitForExit(run_, kWaitMs), 0);
  run_ = -1;
  EXPECT_TRUE(Marked(dir_, 5));
}

TEST_F(WatchedFromAnywhere, AHeldHandOverSlotIsBusyNotAbsent) {
  std::optional<std::string> prefix;
  {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
    prefix = WatchNamePrefixHere();
    ASSERT_EQ(::chdir(cwd), 0);
  }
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
