// The sysop's screen of a local call as a sysop's terminal shows it: a narrow window, a
// terminal that is not UTF-8, and the notice of a journal that nothing takes.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <vector>

#include "door/status_line.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"

namespace {

constexpr int kWaitMs = 10000;

void SetSize(const Pty& tty, unsigned short rows, unsigned short cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  ASSERT_EQ(::ioctl(tty.master, TIOCSWINSZ, &ws), 0);
}

// A local call as player 0 on the program's own terminal, node 2 on the status line.
pid_t StartLocalCall(const ScratchDir& dir, const Pty& tty, std::map<std::string, std::string> env = {}) {
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = {"1", "/N2"};
  o.stdin_fd = o.stdout_fd = tty.slave;
  o.controlling_tty = tty.slave;
  o.env = std::move(env);
  return Spawn(BuiltProgram("kelvarn"), o);
}

// The sysop ends the call; everything the terminal got until the end.
std::string EndWithF10(const Pty& tty, pid_t pid) {
  WriteAll(tty.master, kF10);
  std::string rest = ReadFor(tty.master, 500, 3000);
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  return rest;
}

// The window rows one after the other: a text that wrapped reads as one.
std::string WindowText(const SysopView& view) {
  std::string text;
  for (int r = 0; r < kWindowRows; ++r) text += view.Row(r);
  return text;
}

TEST(SysopScreen, AFortyColumnTerminalShowsTheMinutesLeftAndTheNode) {
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, DropFileLines{});
  Pty tty;
  SetSize(tty, 25, 40);
  pid_t pid = StartLocalCall(dir, tty);
  SysopView view;
  ASSERT_TRUE(view.WaitFor(tty.master, "Time: 60", kWaitMs)) << view.StatusRow();
  EXPECT_EQ(view.StatusRow(), StatusLineText("SAMPLE CALLER", "Kelvarn", 2, 60, 40) + std::string(40, ' '));
  EXPECT_NE(view.StatusRow().find("Node 2"), std::string::npos) << view.StatusRow();
  EndWithF10(tty, pid);
}

// A terminal that is not UTF-8 gets printable ASCII and "?" for every other byte: a
// player's name in CP437 never sends 0x80-0xFF, which an 8-bit terminal may take for
// controls (0x9B is CSI).
TEST(SysopScreen, UnderTheCLocaleTheConsoleWritesNoByteAbove0x7E) {
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, DropFileLines{});
  SamplePlayer player = SamplePlayers()[0];
  player.name = "\x9b" "2J\x80\xe9\xff Barak";
  dir.Write("player.dat", PlayerFileBytes({SampleRecord(player, 0)}));
  Pty tty;
  pid_t pid = StartLocalCall(dir, tty, {{"LANG", "C"}});
  std::string drawn;
  ASSERT_TRUE(ReadUntil(tty.master, "Your command, ", kWaitMs, &drawn));
  drawn += ReadFor(tty.master, 300, 2000);
  drawn += EndWithF10(tty, pid);
  SysopView view;
  view.Take(drawn);
  EXPECT_NE(WindowText(view).find("?2J??? Barak"), std::string::npos) << WindowText(view);
  for (size_t i = 0; i < drawn.size(); ++i) {
    ASSERT_LE(static_cast<uint8_t>(drawn[i]), 0x7E) << "byte " << i << " of the terminal's output";
  }
}

// A journal whose lines would all be lost says so once, on the status row (where the
// visit's first clear cannot wipe it), and the visit goes on as ever.
TEST(SysopScreen, AJournalNothingListensAtIsToldAndTheVisitGoesOn) {
  struct Case {
    const char* id;
    std::string path;
  } cases[] = {
      {"no socket there", "absent.sock"},
      {"too long for a socket address", std::string(120, 'j') + ".sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, DropFileLines{}, {"JOURNAL " + c.path});
    Pty tty;
    pid_t pid = StartLocalCall(dir, tty);
    std::string notice = "JOURNAL: nothing listens at " + c.path + "; this visit is not recorded";
    notice.resize(kScreenColumns, ' ');
    SysopView view;
    ASSERT_TRUE(view.WaitFor(tty.master, "Your command, ", kWaitMs));
    // The prompt and the status row may come in separate reads of one frame.
    EXPECT_TRUE(view.WaitFor(tty.master, "JOURNAL: nothing listens at", kWaitMs, kStatusRow));
    EXPECT_EQ(view.StatusRow(), notice);
    WriteAll(tty.master, "e");
    EXPECT_TRUE(view.WaitFor(tty.master, "Your Choice, ", kWaitMs)) << WindowText(view);
    EndWithF10(tty, pid);
    std::string visits = dir.Read("KELVARN.DAT");
    ASSERT_EQ(visits.size(), 152u);
    EXPECT_EQ(visits[2], 1);
  }
}

}  // namespace
