#include "door/console.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "door/status_line.h"
#include "door/terminal_guard.h"
#include "tests/support/fake_port.h"
#include "tests/support/process.h"
#include "tests/support/terminal_modes.h"

namespace {

LocalScreen Sample() {
  LocalScreen s;
  ScreenWriteAnsi(s, "\x1b[1;33mKelvarn\r\n\x1b[0;32mA hut in the forest #+=");
  ScreenSetStatusRow(s, StatusLineText("JOE", "Kelvarn", 1, 60), StatusAttr(14, 1));
  ScreenWriteAnsi(s, "\x1b[13;41H");
  return s;
}

LocalScreen ReadBack(std::string_view bytes) {
  LocalScreen term;
  term.window_rows = kScreenRows;
  ScreenWriteAnsi(term, bytes);
  return term;
}

// Reads keys until `count` have come or two seconds pass.
std::vector<LocalKey> ReadKeys(Console& c, size_t count, bool* eof = nullptr) {
  std::vector<LocalKey> keys;
  bool ended = false;
  for (int tries = 0; tries < 100 && keys.size() < count && !ended; ++tries) {
    pollfd p{c.KeyFd(), POLLIN, 0};
    if (p.fd < 0) break;
    ::poll(&p, 1, 20);
    c.ReadKeys(0, keys, &ended);
  }
  if (eof != nullptr) *eof = ended;
  return keys;
}

TEST(ConsoleLocale, FirstSetVariableDecides) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", true}, {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "de_DE.Utf-8", true}, {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},      {"C", nullptr, "en_US.UTF-8", false},
      {"", nullptr, "en_US.UTF-8", true},      {nullptr, "POSIX", "C.UTF-8", false},
      {nullptr, "en_US.UTF8", "C", true},      {"en_US.ISO-8859-1", "C.UTF-8", "C.UTF-8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(Console, DrawsKeysAndRestoresOnATerminal) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  Console c;
  ASSERT_TRUE(c.Open(pty.slave_path));
  c.SetUtf8(false);  // ASCII glyphs as bytes, for the read-back
  EXPECT_FALSE(c.headless());
  EXPECT_TRUE(c.in_is_tty());
  termios raw{};
  ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_TRUE(SameModes(raw, RawModesOf(before))) << "the one raw mode, as the link's";

  LocalScreen s = Sample();
  c.Draw(s);
  std::string seen;
  ASSERT_TRUE(ReadUntil(pty.master, "\x1b[13;41H", 3000, &seen));
  LocalScreen term = ReadBack(seen);
  EXPECT_TRUE(term.cells == s.cells);

  c.Draw(s);  // nothing changed: nothing is sent
  EXPECT_EQ(ReadFor(pty.master, 100, 500), "");

  WriteAll(pty.master, "\x1bOP\x1b[21~x\r\x1b[[B");
  std::vector<LocalKey> keys = ReadKeys(c, 5);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].kind, LocalKeyKind::kF1);
  EXPECT_EQ(keys[1].kind, LocalKeyKind::kF10);
  EXPECT_EQ(keys[2], (LocalKey{LocalKeyKind::kChar, 'x'}));
  EXPECT_EQ(keys[3], (LocalKey{LocalKeyKind::kChar, '\r'}));
  EXPECT_EQ(keys[4].kind, LocalKeyKind::kF2);

  WriteAll(pty.master, "\x1b");
  pollfd p{c.KeyFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  keys.clear();
  c.ReadKeys(0, keys, nullptr);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(c.KeyWaitMs(0), 100);
  c.KeyTimeout(100, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (LocalKey{LocalKeyKind::kChar, 27}));

  c.Restore();
  c.Restore();
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  seen.clear();
  ASSERT_TRUE(ReadUntil(pty.master, "\r\n", 3000, &seen));
  EXPECT_EQ(seen, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n");

  c.WriteAfterRestore("Error 5 in \x1b[2Jname\x9b\n");
  seen.clear();
  ASSERT_TRUE(ReadUntil(pty.master, "\n", 3000, &seen));
  EXPECT_EQ(seen.find('\x1b'), std::string::npos);
  EXPECT_EQ(seen.find('\x9b'), std::string::npos);
  EXPECT_NE(seen.find("Error 5 in ?[2Jname?\r"), std::string::npos);
  c.Close();
}

TEST(Console, RedrawsAllAfterTheTerminalIsResized) {
  Pty pty;
  Console c;
  ASSERT_TRUE(c.Open(pty.slave_path));
  c.SetUtf8(false);
  LocalScreen s = Sample();
  c.Draw(s);
  std::string seen;
  ASSERT_TRUE(ReadUntil(pty.master, "\x1b[13;41H", 3000, &seen));

  winsize ws{};
  ws.ws_row = 10;
  ws.ws_col = 40;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  c.Draw(s);
  seen.clear();
  // The cursor's row 13 is the ninth of the nine window rows shown (rows 5 to 13).
  ASSERT_TRUE(ReadUntil(pty.master, "\x1b[9;40H", 3000, &seen));
  LocalScreen term = ReadBack(seen);
  EXPECT_EQ(ScreenRowText(term, 9).substr(0, 40), ScreenRowText(s, kStatusRow).substr(0, 40))
      << "the status line on the last row";
  EXPECT_EQ(ScreenRowText(term, 9).substr(40), std::string(40, ' '));
  EXPECT_EQ(ScreenRowText(term, 0), std::string(80, ' ')) << "row 5 of the window";
  c.Close();
}

TEST(Console, TerminalThatGoesAwayMakesItHeadless) {
  Pty pty;
  Console c;
  ASSERT_TRUE(c.Open(pty.slave_path));
  LocalScreen s = Sample();
  c.Draw(s);
  pty.CloseMaster();
  bool eof = false;
  std::vector<LocalKey> keys = ReadKeys(c, 1, &eof);
  EXPECT_TRUE(eof);
  EXPECT_EQ(c.KeyFd(), -1);
  ScreenWriteAnsi(s, "more");
  c.Draw(s);
  EXPECT_TRUE(c.headless());
  c.Restore();
  c.Close();
}

// The sysop stops the terminal's output (Scroll Lock, a held terminal): the console
// never waits on it and never gives it up. Frames are skipped while it holds, its wait
// for output goes through the owner's poll, and the screen is drawn whole once it takes
// output again.
TEST(Console, OutputHeldIsSkippedThenDrawnWhole) {
  Pty pty;
  Console c;
  ASSERT_TRUE(c.Open(pty.slave_path));
  c.SetUtf8(false);
  LocalScreen s = Sample();
  c.Draw(s);
  std::string seen;
  ASSERT_TRUE(ReadUntil(pty.master, "\x1b[13;41H", 3000, &seen));
  EXPECT_EQ(c.HeldFd(), -1);

  ASSERT_EQ(::tcflow(pty.slave, TCOOFF), 0);
  for (const char* more : {"held", " still"}) {
    ScreenWriteAnsi(s, more);
    c.Draw(s);
    EXPECT_FALSE(c.headless()) << "a held terminal has not failed";
    ASSERT_EQ(c.HeldFd(), c.out_fd());
    pollfd p{c.HeldFd(), POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing to wake a wait while it holds";
  }
  EXPECT_EQ(ReadFor(pty.master, 100, 300), "");

  ASSERT_EQ(::tcflow(pty.slave, TCOON), 0);
  pollfd p{c.HeldFd(), POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  c.Draw(s);
  EXPECT_EQ(c.HeldFd(), -1);
  LocalScreen whole = ReadBack(ReadFor(pty.master, 200, 3000));  // alone, on a blank terminal
  EXPECT_TRUE(whole.cells == s.cells) << ScreenRowText(whole, 0);
  EXPECT_EQ(whole.row, s.row);
  EXPECT_EQ(whole.col, s.col);
  c.Close();
}

// A console on a port without a descriptor: the keys come from the port and the frames go
// to it; while it takes nothing the frames are skipped and the port is what a wait waits
// on, and once it takes output again the screen is drawn whole.
TEST(Console, OnAPortKeysAndFramesGoThroughThePort) {
  FakePort port;
  Console c;
  c.OpenPort(port);
  port.Type("a\x1b[21~");
  std::vector<LocalKey> keys;
  bool ended = true;
  c.ReadKeys(0, keys, &ended);
  EXPECT_FALSE(ended);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].kind, LocalKeyKind::kChar);
  EXPECT_EQ(keys[0].ch, 'a');
  EXPECT_EQ(keys[1].kind, LocalKeyKind::kF10);

  LocalScreen s = Sample();
  c.Draw(s);
  EXPECT_TRUE(ReadBack(port.Read()).cells == s.cells);
  port.window = 0;  // takes nothing more
  ScreenWriteAnsi(s, "held");
  c.Draw(s);
  EXPECT_TRUE(c.held());
  EventLoop wait;
  c.AddToWait(wait);
  EXPECT_EQ(wait.LookNow(), 0) << "nothing to wake a wait while it holds";
  port.window = std::string::npos;
  EXPECT_EQ(wait.LookNow(), 1) << "the port takes output again";
  c.Draw(s);
  EXPECT_FALSE(c.held());
  LocalScreen whole = ReadBack(port.Read());  // alone, on a blank terminal
  EXPECT_TRUE(whole.cells == s.cells) << ScreenRowText(whole, 0);
  c.Close();
}

// A terminal nobody reads (a watcher whose own terminal is held) fills up: a frame is cut
// short. It is finished first once the terminal takes output, then the screen is drawn
// whole, so the terminal shows the last screen and no sequence is left open.
TEST(Console, AFrameCutShortIsFinishedThenTheScreenDrawnWhole) {
  Pty pty;
  Console c;
  ASSERT_TRUE(c.Open(pty.slave_path));
  c.SetUtf8(false);
  LocalScreen s = Sample();
  int frames = 0;
  for (; frames < 10000 && c.HeldFd() < 0; ++frames) {
    ScreenClearWindow(s);
    ScreenWriteAnsi(s, frames % 2 ? "\x1b[1;31modd ##" : "\x1b[0;36meven ++");
    c.Draw(s);
  }
  ASSERT_GE(c.HeldFd(), 0) << "the terminal never filled up";
  EXPECT_FALSE(c.headless());
  ScreenWriteAnsi(s, " last");
  c.Draw(s);  // skipped
  std::string seen;
  LocalScreen term;
  term.window_rows = kScreenRows;
  for (int i = 0; i < 100 && c.HeldFd() >= 0; ++i) {
    std::string more = ReadFor(pty.master, 50, 500);
    ScreenWriteAnsi(term, more);
    c.Draw(s);
  }
  EXPECT_EQ(c.HeldFd(), -1);
  ScreenWriteAnsi(term, ReadFor(pty.master, 100, 1000));
  EXPECT_TRUE(term.cells == s.cells) << ScreenRowText(term, 0);
  c.Close();
}

// A terminal that fails in a draw takes its keyboard with it: the owner is told the
// keyboard ended, for a local call has no other.
TEST(Console, ATerminalThatFailsInADrawEndsItsKeyboard) {
  Pty pty;
  Console c;
  c.Adopt(OwnedFd(::dup(pty.slave)), false);
  LocalScreen s = Sample();
  c.Draw(s);
  ReadFor(pty.master, 100, 1000);
  pty.CloseMaster();
  ScreenWriteAnsi(s, "more");
  c.Draw(s);
  EXPECT_TRUE(c.headless());
  EXPECT_EQ(c.HeldFd(), -1);
  std::vector<LocalKey> keys;
  bool eof = false;
  c.ReadKeys(0, keys, &eof);
  EXPECT_TRUE(eof);
  c.Close();
}

TEST(Console, KeyboardThatIsNoTerminal) {
  // Standard input may be anything in a local call; a file stands for it here.
  ScratchDir dir;
  dir.Write("keys", "a\r\nb\n\x1b");
  int fd = ::open(dir.File("keys").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Console c;
  c.Adopt(OwnedFd(fd), false);
  EXPECT_FALSE(c.in_is_tty());
  bool eof = false;
  std::vector<LocalKey> keys = ReadKeys(c, 99, &eof);
  EXPECT_TRUE(eof);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].ch, 'a');
  EXPECT_EQ(keys[1].ch, '\r');
  EXPECT_EQ(keys[2].ch, 'b');
  EXPECT_EQ(keys[3].ch, '\r');
  EXPECT_EQ(keys[4].ch, 27);  // a lone Escape at the end of input
  keys.clear();
  c.ReadKeys(0, keys, &eof);
  EXPECT_TRUE(eof);  // stays ended
  EXPECT_TRUE(keys.empty());
  c.Close();
}

// ConsoleClose is the way out; a console dropped without it (an exception past its
// owner) still puts its terminal back before it closes it.
TEST(Console, AConsoleDroppedUnclosedPutsItsTerminalBackBeforeClosingIt) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a headless one" : "destroyed");
    Pty pty;
    termios before = ModesOf(pty.slave);
    int fd = -1;
    {
      Console c;
      ASSERT_TRUE(c.Open(pty.slave_path));
      fd = c.in_fd();
      EXPECT_EQ(ModesOf(pty.slave).c_lflag & ICANON, 0u);
      if (replaced) c.OpenHeadless();
    }
    EXPECT_TRUE(SameModes(ModesOf(pty.slave), before));
    EXPECT_EQ(::fcntl(fd, F_GETFL), -1) << "the terminal is closed";
  }
}

TEST(Console, PathThatCannotBeOpenedOrIsNoTerminal) {
  ScratchDir dir;
  dir.Write("screen", "");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const std::pair<std::string, int> cases[] = {
      {"/nonexistent-dir/console", ENOENT},
      {dir.File("screen"), ENOTTY},
      {dir.File("fifo"), ENOTTY},  // opened without blocking, then refused
  };
  for (const auto& [path, error] : cases) {
    Console c;
    errno = 0;
    EXPECT_FALSE(c.Open(path)) << path;
    EXPECT_EQ(errno, error) << path;
    EXPECT_TRUE(c.headless());
  }
  EXPECT_EQ(dir.Read("screen"), "") << "nothing drawn into a file";
}

TEST(Console, HeadlessKeepsNothingAndWaitsForNothing) {
  Console c;
  c.OpenHeadless();
  c.Draw(Sample());
  EXPECT_FALSE(c.drawn());
  EXPECT_EQ(c.KeyFd(), -1);
  EXPECT_EQ(c.KeyWaitMs(0), -1);
  std::vector<LocalKey> keys;
  bool eof = true;
  c.ReadKeys(0, keys, &eof);
  EXPECT_FALSE(eof);
  EXPECT_TRUE(keys.empty());
  c.Restore();
  c.WriteAfterRestore("ignored\n");
}

}  // namespace
