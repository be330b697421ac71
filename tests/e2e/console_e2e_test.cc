// The console on a real pseudo-terminal: what the program draws is read back through
// the ANSI interpreter and compared with the model it reports; local keys are decoded;
// the terminal is left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "door/local_screen.h"
#include "door/status_line.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"
#include "tests/support/terminal_modes.h"

namespace {

struct Frame {
  LocalScreen screen;
  bool valid = false;
};

// The last "FRAME" line in the driver's reports.
Frame LastFrame(const std::string& reports) {
  Frame frame;
  size_t at = reports.rfind("FRAME ");
  if (at == std::string::npos) return frame;
  size_t end = reports.find('\n', at);
  if (end == std::string::npos) return frame;
  std::string line = reports.substr(at + 6, end - at - 6);
  const size_t hex_length = kScreenColumns * kScreenRows * 4;
  if (line.size() < hex_length + 4) return frame;
  for (size_t i = 0; i < kScreenColumns * kScreenRows; ++i) {
    frame.screen.cells[i].ch = static_cast<uint8_t>(std::stoi(line.substr(i * 4, 2), nullptr, 16));
    frame.screen.cells[i].attr = static_cast<uint8_t>(std::stoi(line.substr(i * 4 + 2, 2), nullptr, 16));
  }
  size_t pos = 0;
  std::string rest = line.substr(hex_length + 1);
  frame.screen.row = std::stoi(rest, &pos);
  frame.screen.col = std::stoi(rest.substr(pos));
  frame.valid = true;
  return frame;
}

// What a terminal without UTF-8 shows for a cell.
Cell ShownWithoutUtf8(Cell cell) {
  bool as_is = cell.ch >= 0x20 && cell.ch <= 0x7E;
  return Cell{as_is ? cell.ch : static_cast<uint8_t>('?'), cell.attr};
}

void ExpectShows(const LocalScreen& terminal, const LocalScreen& model, const char* step) {
  int differing = 0;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      if (!(ScreenCell(terminal, r, c) == ShownWithoutUtf8(ScreenCell(model, r, c)))) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << step << "; terminal row 0: " << ScreenRowText(terminal, 0);
  EXPECT_EQ(terminal.row, model.row) << step;
  EXPECT_EQ(terminal.col, model.col) << step;
}


// True when `reports` holds `report` after `from`, followed by a whole frame line.
bool ReportedWithFrame(const std::string& reports, size_t from, std::string_view report) {
  size_t at = reports.find(report, from);
  if (at == std::string::npos) return false;
  size_t frame = reports.find("FRAME ", at);
  return frame != std::string::npos && reports.find('\n', frame) != std::string::npos;
}

// Sends `keys`, waits until the driver has reported `report` and the frame drawn after
// it, and returns what it reported meanwhile.
std::string Press(int master, int reports_fd, std::string_view keys, std::string_view report,
                  std::string* reports) {
  size_t from = reports->size();
  WriteAll(master, keys);
  for (int waited = 0; waited < 100 && !ReportedWithFrame(*reports, from, report); ++waited) {
    reports->append(ReadFor(reports_fd, 50, 100));
  }
  return reports->substr(from);
}

TEST(ConsoleE2E, StandardTerminalDrawsKeysAndRestores) {
  Pty pty;
  Pipe reports;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  int flags_before = ::fcntl(pty.slave, F_GETFL);

  SpawnOptions options;
  options.stdin_fd = pty.slave;
  options.stdout_fd = pty.slave;
  options.stderr_fd = reports.write;
  options.controlling_tty = pty.slave;
  options.env = {{"LC_ALL", "C"}};
  pid_t pid = Spawn(BuiltProgram("screen_driver"), options);
  reports.CloseWrite();

  std::string seen;
  ASSERT_TRUE(ReadUntil(reports.read, "READY\n", 10000, &seen));
  SysopView terminal;
  terminal.TakeFrom(pty.master, 300, 3000);
  Frame first = LastFrame(seen);
  ASSERT_TRUE(first.valid);
  ExpectShows(terminal.screen, first.screen, "first draw");
  EXPECT_EQ(ScreenRowText(terminal.screen, 0).substr(0, 19), "Kelvarn Version 1.0");
  EXPECT_EQ(ScreenCell(terminal.screen, 0, 0).attr, 0x0E);
  EXPECT_EQ(ScreenRowText(terminal.screen, kStatusRow), StatusLineText("JOE BLOGGS", "Kelvarn", 1, 60));
  EXPECT_EQ(ScreenCell(terminal.screen, kStatusRow, 79).attr, 0x1E);
  // The caller's escape arrived as a glyph and reached the terminal only as "?".
  EXPECT_NE(ScreenRowText(terminal.screen, 4).find("A caller typed: ?[2J?]0;x!"), std::string::npos);

  struct Step {
    std::string keys, report;
  } steps[] = {
      {"\x1bOP", "KEY F1\n"},          {"\x1b[12~", "KEY F2\n"}, {"\x1b[18~", "KEY F7\n"},
      {"\x1b[19~", "KEY F8\n"},        {"\x1b[21~", "KEY F10\n"}, {"\x1b[[A", "KEY F1\n"},
      {"\x1b[A\x1b[15~h", "KEY 104\n"}, {"\x1b", "KEY 27\n"},     {"i", "KEY 105\n"},
      {"\r", "KEY 13\n"},
  };
  for (const Step& step : steps) {
    std::string reported = Press(pty.master, reports.read, step.keys, step.report, &seen);
    // The step's key and no other: the rest of its bytes were dropped or came before.
    EXPECT_EQ(reported.find("KEY "), reported.find(step.report)) << step.report;
    EXPECT_NE(reported.find(step.report), std::string::npos) << step.report;
    terminal.TakeFrom(pty.master, 300, 3000);
    Frame frame = LastFrame(seen);
    ASSERT_TRUE(frame.valid);
    ExpectShows(terminal.screen, frame.screen, step.report.c_str());
    if (&step == &steps[0]) {
      EXPECT_EQ(ScreenRowText(terminal.screen, kStatusRow), StatusHelpText());
    }
  }
  // Cursor and other keys were dropped whole; only the typed letters reached the screen.
  EXPECT_EQ(seen.find("KEY 91"), std::string::npos);
  EXPECT_NE(ScreenRowText(terminal.screen, 7).find("> h?i"), std::string::npos);

  WriteAll(pty.master, "q");
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  std::string tail = ReadFor(pty.master, 300, 3000);
  EXPECT_NE(tail.find("\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"), std::string::npos);
  EXPECT_NE(tail.find("screen_driver: done"), std::string::npos);

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  EXPECT_EQ(::fcntl(pty.slave, F_GETFL), flags_before);
}

TEST(ConsoleE2E, ConsolePathInUtf8EndsOnSigterm) {
  Pty pty;
  Pipe reports;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  SpawnOptions options;
  options.args = {pty.slave_path};
  options.stderr_fd = reports.write;
  pid_t pid = Spawn(BuiltProgram("screen_driver"), options);  // LANG=C.UTF-8
  reports.CloseWrite();

  std::string seen;
  ASSERT_TRUE(ReadUntil(reports.read, "READY\n", 10000, &seen));
  std::string drawn = ReadFor(pty.master, 300, 3000);
  for (const char* glyph : {"╔═══╗", "☺☻♥", "░▒▓█", "Ç¢ß", "←[2J"}) {
    EXPECT_NE(drawn.find(glyph), std::string::npos) << glyph;
  }
  // Only the renderer's own sequences: no caller escape, no bell.
  EXPECT_EQ(drawn.find("\x1b]"), std::string::npos);
  EXPECT_EQ(drawn.find('\x07'), std::string::npos);

  std::string reported = Press(pty.master, reports.read, "\x1b[19~", "KEY F8\n", &seen);
  EXPECT_NE(reported.find("KEY F8"), std::string::npos);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
}

TEST(ConsoleE2E, KeyboardOnAPipe) {
  Pty pty;
  Pipe keys;
  Pipe reports;
  SpawnOptions options;
  options.stdin_fd = keys.read;
  options.stdout_fd = pty.slave;
  options.stderr_fd = reports.write;
  options.env = {{"LC_ALL", "C"}};
  pid_t pid = Spawn(BuiltProgram("screen_driver"), options);
  reports.CloseWrite();
  keys.CloseRead();

  std::string seen;
  ASSERT_TRUE(ReadUntil(reports.read, "READY\n", 10000, &seen));
  WriteAll(keys.write, "a\r\nb\n");
  keys.CloseWrite();
  ASSERT_TRUE(ReadUntil(reports.read, "EOF\n", 10000, &seen));
  EXPECT_NE(seen.find("KEY 97\nKEY 13\nKEY 98\nKEY 13\n"), std::string::npos);
  EXPECT_EQ(seen.find("KEY 10\n"), std::string::npos);
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
}

}  // namespace
