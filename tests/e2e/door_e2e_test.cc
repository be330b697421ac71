// The door kit end to end: tests/programs/door_driver started as a BBS starts a door, in
// a scratch game directory, with the caller on a pseudo-terminal, a socket or a DEVICE,
// and the sysop on a pseudo-terminal whose drawing is read back through the ANSI
// interpreter. The pauses are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/link.h"
#include "door/local_screen.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"
#include "tests/support/terminal_modes.h"

namespace {

// What the driver sends before its first key read: two coloured lines, a clear, a prompt.
const std::string kDriverOpening =
    "\x1b[1;33mYellow line\r\n"
    "\x1b[0;32mGreen, \x1b[1;32mlight green\r\n"
    "\x1b[2J"
    "\x1b[0mPress keys; q ends.\r\n";
// Looked for only on the sysop's side, in the window or on a local call's screen; a caller who has
// hung up can't be sent it.
const std::string kCarrierDropped = "Carrier Dropped, returning to BBS.";
const std::string kSysopEnd = "The SYSOP has terminated the game and is returning you to the BBS!";

// Port 1 makes the call remote; the local-call tests use a plain DropFileLines, whose port is 0.
// The minutes left are not set here, and the status line then starts at "Time: 60".
DropFileLines RemoteCall(int display_mode = 5) {
  DropFileLines lines;
  lines.com_port = 1;
  lines.baud_rate = 38400;
  lines.display_mode = display_mode;
  lines.caller_name = "Sample Caller";
  return lines;
}


// Google Test builds a new fixture for each test, so no test sees another's game directory. The
// tests that loop over cases stay in one directory and call WriteGame again before each Start.
class DoorE2e : public ::testing::Test {
 protected:
  void WriteGame(const DropFileLines& drop, const std::vector<std::string>& config = {}) {
    WriteSampleGameDir(game.path, 1, drop, config);
  }
  // Takes the options by value, so the directory, argument and locale set here don't reach the
  // test's own copy. The argument "1" is the node that WriteGame writes for, so WriteGame has to
  // come first. The caller must collect the returned process with WaitForExit.
  pid_t Start(SpawnOptions options) {
    options.cwd = game.path;
    options.args = {"1"};
    options.env["LC_ALL"] = "C";  // the sysop's window is read back byte by byte
    return Spawn(BuiltProgram("door_driver"), options);
  }
  ScratchDir game;
};

TEST_F(DoorE2e, PtyLinkCarriesExactBytesAndIsLeftAsFound) {
  Pty link;
  termios found = ModesOf(link.slave);
  // Status flags such as O_NONBLOCK belong to the open file description, which the child shares
  // with this descriptor. A flag the driver set and left behind would therefore still show here
  // after it has exited.
  int flags_found = ::fcntl(link.slave, F_GETFL);
  WriteGame(RemoteCall(1));  // display mode 1: the RIP probe runs
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = link.slave;
  options.controlling_tty = link.slave;
  pid_t pid = Start(options);

  std::string seen;
  ASSERT_TRUE(ReadUntil(link.master, "\x1b[!", 5000, &seen));
  // Equality, not a search: the probe is the first thing sent, and the opening waits behind it
  // until the reply below has been written.
  EXPECT_EQ(seen, "\x1b[!");
  WriteAll(link.master, "RIPSCRIP015400");
  seen.clear();
  ASSERT_TRUE(ReadUntil(link.master, kDriverOpening, 5000, &seen));
  EXPECT_EQ(seen, kDriverOpening) << "the RIP reply is no key";
  // Seven bytes give five keys: "a" is 97, 0x01 is dropped without a report, CR is 13, and the
  // cursor key is not decoded on the caller's side but comes through as 27, 91 and 65.
  WriteAll(link.master, "a\x01\r\x1b[A");
  seen.clear();
  ASSERT_TRUE(ReadUntil(link.master, "Key 65\r\n", 5000, &seen));
  EXPECT_EQ(seen, "Key 97\r\nKey 13\r\nKey 27\r\nKey 91\r\nKey 65\r\n");
  WriteAll(link.master, "q");
  seen.clear();
  ASSERT_TRUE(ReadUntil(link.master, "Key 113\r\n", 5000, &seen));
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  // The test has kept its own slave descriptor open, so the terminal outlives the driver and its
  // modes can still be read after the exit.
  EXPECT_TRUE(SameModes(ModesOf(link.slave), found));
  EXPECT_EQ(::fcntl(link.slave, F_GETFL), flags_found);
}

TEST_F(DoorE2e, SocketLinkEndOfFileIsCarrierLoss) {
  SocketPair caller;
  Pty console;
  termios console_found = ModesOf(console.slave);
  int flags_found = ::fcntl(caller.program, F_GETFL);
  WriteGame(RemoteCall(), {"CONSOLE " + console.slave_path});
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = caller.program;
  pid_t pid = Start(options);

  std::string seen;
  ASSERT_TRUE(ReadUntil(caller.caller, kDriverOpening, 5000, &seen));
  EXPECT_EQ(seen, kDriverOpening);
  SysopView window;
  // Waiting for the prompt here means the sysop's window is fully up before the caller goes, so
  // the message that follows has a screen to appear on.
  ASSERT_TRUE(window.WaitFor(console.master, "Press keys; q ends."));
  // Closing the caller's end gives end of file on the program's end even though this process still
  // holds a copy of that one, which it needs for the flags check below.
  caller.CloseCaller();
  EXPECT_TRUE(window.WaitFor(console.master, kCarrierDropped));
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  EXPECT_EQ(::fcntl(caller.program, F_GETFL), flags_found);
  EXPECT_TRUE(SameModes(ModesOf(console.slave), console_found));
}

TEST_F(DoorE2e, EachEndOfTheCallerOrTheRun) {
  struct Case {
    const char* name;
    bool pty_link;
    int signal;            // 0: the pty master hangs up
    bool carrier_message;
  };
  // A lost caller, by hang-up or SIGHUP, is announced to the sysop; SIGTERM and SIGINT end the run
  // without that message. All four exit with 0.
  const Case cases[] = {
      {"pty master hangs up", true, 0, true},
      {"SIGHUP", false, SIGHUP, true},
      {"SIGTERM", false, SIGTERM, false},
      {"SIGINT", false, SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both links are made in every round, but only the one the case asks for is given to the
    // driver.
    Pty link;
    SocketPair socket;
    Pty console;
    WriteGame(RemoteCall(), {"CONSOLE " + console.slave_path});
    SpawnOptions options;
    int program_fd = c.pty_link ? link.slave : socket.program;
    int caller_fd = c.pty_link ? link.master : socket.caller;
    options.stdin_fd = options.stdout_fd = program_fd;
    // As the controlling terminal, the link also delivers SIGHUP when its master closes; without
    // this the driver would only notice the hang-up by reading or writing.
    if (c.pty_link) options.controlling_tty = link.slave;
    pid_t pid = Start(options);
    std::string seen;
    ASSERT_TRUE(ReadUntil(caller_fd, kDriverOpening, 5000, &seen));
    SysopView window;
    ASSERT_TRUE(window.WaitFor(console.master, "Press keys; q ends."));
    if (c.signal == 0) {
      link.CloseMaster();
    } else {
      ::kill(pid, c.signal);
    }
    EXPECT_EQ(WaitForExit(pid, 10000), 0);
    // The result is left unchecked on purpose: this call drains what was drawn, for up to 500 ms,
    // and the next line decides whether the message should be there. In the SIGTERM and SIGINT
    // cases it is expected to time out.
    window.WaitFor(console.master, kCarrierDropped, 500);
    EXPECT_EQ(window.Shows(kCarrierDropped), c.carrier_message);
    // The pty case has closed its master, so there is no caller's end left to read. On a socket,
    // whatever the driver sent before it exited would already be waiting here.
    if (!c.pty_link) {
      EXPECT_EQ(ReadFor(caller_fd, 100), "") << "nothing more for the caller";
    }
  }
}

TEST_F(DoorE2e, TimeUsedUpEndsAtTheFirstKeyWait) {
  struct Case {
    const char* name;
    int minutes_left;
    std::vector<std::string> config;
  };
  // Either limit is enough on its own: the second case still has 60 minutes in the drop file, and
  // the configuration cuts them to none.
  const Case cases[] = {
      {"no minutes left", 0, {}},
      {"MAXTIME 0", 60, {"MAXTIME 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair caller;
    DropFileLines drop = RemoteCall();
    drop.minutes_left = c.minutes_left;
    WriteGame(drop, c.config);
    SpawnOptions options;
    options.stdin_fd = options.stdout_fd = caller.program;
    pid_t pid = Start(options);
    // ReadToEnd needs end of file, which comes only when no copy of the program's end is open.
    // With this one closed, the driver's exit closes the last.
    caller.CloseProgram();
    // No key is ever sent. The whole opening still arrives, because the time is checked when the
    // driver first waits for a key, and only a line end follows it.
    EXPECT_EQ(ReadToEnd(caller.caller, 5000), kDriverOpening + "\r\n");
    EXPECT_EQ(WaitForExit(pid, 10000), 0);
  }
}

TEST_F(DoorE2e, DeviceLinkWithTheSysopOnTheProgramsOwnTerminal) {
  Pty device;
  Pty console;
  termios device_found = ModesOf(device.slave);
  termios console_found = ModesOf(console.slave);
  WriteGame(RemoteCall(), {"DEVICE " + device.slave_path});
  SpawnOptions options;
  // With DEVICE carrying the caller, standard input and output are free to be the sysop's keyboard
  // and screen, so no CONSOLE line is needed.
  options.stdin_fd = options.stdout_fd = console.slave;
  options.controlling_tty = console.slave;
  pid_t pid = Start(options);

  std::string seen;
  ASSERT_TRUE(ReadUntil(device.master, kDriverOpening, 5000, &seen));
  EXPECT_EQ(seen, kDriverOpening);
  SysopView window;
  ASSERT_TRUE(window.WaitFor(console.master, "Kelvarn - Node 1"));
  // The drop file says "Sample Caller"; the status line shows it in capitals, 13 characters from
  // the left edge.
  EXPECT_EQ(window.StatusRow().substr(0, 13), "SAMPLE CALLER");
  EXPECT_TRUE(window.WaitFor(console.master, "Time: 60"));

  WriteAll(console.master, kF7);
  EXPECT_TRUE(window.WaitFor(console.master, "Time: 65")) << window.StatusRow();
  // F7 has added five minutes, 60 to 65, and each F8 takes five away, so two of them sent together
  // give 65 - 10 = 55. Losing one of the pair would leave 60.
  WriteAll(console.master, kF8 + kF8);
  EXPECT_TRUE(window.WaitFor(console.master, "Time: 55")) << window.StatusRow();

  WriteAll(console.master, "s");
  seen.clear();
  ASSERT_TRUE(ReadUntil(device.master, "Key 115\r\n", 5000, &seen)) << "the sysop's keys count";
  WriteAll(console.master, kF10);
  seen.clear();
  ASSERT_TRUE(ReadUntil(device.master, kSysopEnd, 5000, &seen));
  // The earlier key report was read and cleared, so this is everything F10 sends the caller: two
  // line ends, bright white, then the message.
  EXPECT_EQ(seen, "\r\n\r\n\x1b[1;37m" + kSysopEnd);
  EXPECT_TRUE(window.WaitFor(console.master, kSysopEnd));
  EXPECT_EQ(WaitForExit(pid, 10000), 0);

  termios device_left = ModesOf(device.slave);
  EXPECT_EQ(device_left.c_cflag & HUPCL, 0u) << "leaving never drops DTR";
  // HUPCL is the one mode the driver may leave changed, as it makes the last close drop the modem
  // lines. Clearing it in the saved copy lets the comparison demand that all the other modes are
  // as found.
  device_found.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  EXPECT_TRUE(SameModes(device_left, device_found));
  EXPECT_TRUE(SameModes(ModesOf(console.slave), console_found));
}

TEST_F(DoorE2e, ClosingTheSysopsOwnTerminalLeavesTheCallerPlaying) {
  Pty device;
  Pty console;
  WriteGame(RemoteCall(), {"DEVICE " + device.slave_path});
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = console.slave;
  options.controlling_tty = console.slave;
  pid_t pid = Start(options);
  std::string seen;
  ASSERT_TRUE(ReadUntil(device.master, kDriverOpening, 5000, &seen));
  SysopView window;
  ASSERT_TRUE(window.WaitFor(console.master, "Press keys; q ends."));

  // The test's own slave copy goes first, so that only the driver still has the terminal open when
  // the master closes.
  console.CloseSlave();
  // The kernel hangs the controlling terminal up within this close: the SIGHUP is
  // pending before the caller's next key is sent, so the run takes it in first.
  console.CloseMaster();
  // Two keys, because a run that ended just after its first read following the hang-up would still
  // answer "x" with "Key 120"; answering "y" with "Key 121" shows that it is reading on.
  for (std::string key : {"x", "y"}) {
    WriteAll(device.master, key);
    seen.clear();
    std::string answer = "Key " + std::to_string(static_cast<int>(key[0])) + "\r\n";
    EXPECT_TRUE(ReadUntil(device.master, answer, 5000, &seen)) << "the visit goes on";
  }
  ASSERT_TRUE(StillRunning(pid)) << "the closed console ended the visit";

  ::kill(pid, SIGHUP);  // a SIGHUP from the BBS is the caller's lost carrier
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
}

TEST_F(DoorE2e, ChatBetweenSysopAndCaller) {
  SocketPair caller;
  Pty console;
  WriteGame(RemoteCall(), {"CONSOLE " + console.slave_path});
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = caller.program;
  pid_t pid = Start(options);
  std::string seen;
  ASSERT_TRUE(ReadUntil(caller.caller, kDriverOpening, 5000, &seen));
  SysopView window;
  ASSERT_TRUE(window.WaitFor(console.master, "Press keys; q ends."));

  WriteAll(console.master, kF2);
  seen.clear();
  // Reading through the end of the chat's heading leaves only typed text for the exact comparison
  // below.
  ASSERT_TRUE(ReadUntil(caller.caller, "(Esc ends the chat)\r\n\r\n", 5000, &seen));
  WriteAll(caller.caller, "hello");
  // Fixes the order of the two sides: the sysop starts typing only once "hello" has been shown, so
  // the two texts can't mix. The caller's echo of "hello" stays unread until the next read, which
  // is why it is in `seen` as well.
  ASSERT_TRUE(window.WaitFor(console.master, "hello"));
  WriteAll(console.master, "hi there");
  seen.clear();
  ASSERT_TRUE(ReadUntil(caller.caller, "there", 5000, &seen));
  EXPECT_EQ(seen, "\x1b[32mhello\x1b[33mhi there") << "each side's keys in its colour, to both";
  // Either side can end the chat: the sysop opened it, and here the caller's Esc closes it.
  WriteAll(caller.caller, "\x1b");
  seen.clear();
  ASSERT_TRUE(ReadUntil(caller.caller, "Chat ended.  Back to the game...\r\n", 5000, &seen));
  // The chat answered nothing: the read still waits, and the caller's key is the first
  // it returns; the caller's own Ctrl-C is a key like any other.
  WriteAll(caller.caller, "x");
  // `seen` is not cleared first, so the check below covers everything sent since the Esc.
  ASSERT_TRUE(ReadUntil(caller.caller, "Key 120\r\n", 5000, &seen));
  EXPECT_EQ(seen.find("Key 3\r\n"), std::string::npos) << "the chat answered the read";
  WriteAll(caller.caller, "\x03");
  ASSERT_TRUE(ReadUntil(caller.caller, "Key 3\r\n", 5000, &seen));
  WriteAll(caller.caller, "q");
  EXPECT_TRUE(ReadUntil(caller.caller, "Key 113\r\n", 5000, &seen));
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
}

TEST_F(DoorE2e, LocalCallEndsWhenTheKeyboardsInputEnds) {
  Pipe keys;
  Pipe screen;
  WriteGame(DropFileLines{});  // port 0: a local call
  SpawnOptions options;
  options.stdin_fd = keys.read;
  options.stdout_fd = screen.write;
  pid_t pid = Start(options);
  keys.CloseRead();
  // The driver now holds the only write end, so its exit ends the screen's input instead of
  // leaving the reader waiting.
  screen.CloseWrite();
  // The input ends right behind the last key, with no pause: 97, 13 and 98 must all be reported
  // before the end of input counts as a lost carrier.
  WriteAll(keys.write, "a\nb");
  keys.CloseWrite();
  SysopView window;
  EXPECT_TRUE(window.WaitFor(screen.read, kCarrierDropped));
  EXPECT_TRUE(window.Shows("Key 97")) << "keys typed before the end are read first";
  EXPECT_TRUE(window.Shows("Key 13")) << "LF is Enter on a keyboard that is no terminal";
  EXPECT_TRUE(window.Shows("Key 98"));
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
}

TEST_F(DoorE2e, ErrorReportOnTheSysopsOwnTerminalComesAfterItIsPutBack) {
  Pty terminal;
  termios found = ModesOf(terminal.slave);
  WriteGame(DropFileLines{});  // a local call on the program's own terminal
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = options.stderr_fd = terminal.slave;
  options.controlling_tty = terminal.slave;
  pid_t pid = Start(options);
  SysopView window;
  ASSERT_TRUE(window.WaitFor(terminal.master, "Press keys; q ends."));
  // In the driver, "e" leads to the failing open of door.dat, and the error's number, 5, becomes
  // the exit code.
  WriteAll(terminal.master, "e");
  std::string seen;
  ASSERT_TRUE(ReadUntil(terminal.master, "(access denied)\r\n", 5000, &seen));
  EXPECT_EQ(WaitForExit(pid, 10000), 5);
  // Showing the cursor is part of putting the terminal back. Searching on from its last occurrence
  // means a report drawn earlier, while the screen was still in use, does not count.
  size_t restored = seen.rfind("\x1b[?25h");
  ASSERT_NE(restored, std::string::npos);
  EXPECT_NE(seen.find("Error 5 opening door.dat (access denied)\r\n", restored), std::string::npos)
      << "the standard-error copy follows the restore, in the terminal's own mode";
  EXPECT_TRUE(SameModes(ModesOf(terminal.slave), found));
}

TEST_F(DoorE2e, ConsoleProblemsAreStartUpErrors) {
  struct Case {
    const char* name;
    DropFileLines drop;
    std::string config_line;
    std::string message;
  };
  // A FIFO would read the program's own output back as keys, a regular file would
  // collect the drawing: neither is a terminal.
  ASSERT_EQ(::mkfifo(game.File("fifo").c_str(), 0600), 0);
  // The file has to exist: opening it must succeed, so that the refusal is "not a terminal" and
  // not a missing file.
  game.Write("screen.txt", "");
  const std::string fifo = game.File("fifo"), file = game.File("screen.txt");
  const Case cases[] = {
      {"CONSOLE that cannot be opened", RemoteCall(), "CONSOLE /nonexistent/tty",
       "ERROR: Cannot open /nonexistent/tty: No such file or directory\n"},
      {"DEVICE that cannot be opened", RemoteCall(), "DEVICE /nonexistent/ttyS0",
       "ERROR: Cannot open /nonexistent/ttyS0: No such file or directory\n"},
      {"DEVICE naming a FIFO", RemoteCall(), "DEVICE " + fifo,
       "ERROR: Cannot open " + fifo + ": not a terminal\n"},
      {"CONSOLE naming a regular file", RemoteCall(), "CONSOLE " + file,
       "ERROR: Cannot open " + file + ": not a terminal\n"},
      {"CONSOLE naming a FIFO in a local call", DropFileLines{}, "CONSOLE " + fifo,
       "ERROR: Cannot open " + fifo + ": not a terminal\n"},
      {"CONSOLE NONE in a local call", DropFileLines{}, "CONSOLE NONE",
       "ERROR: CONSOLE NONE leaves a local call without a keyboard\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair caller;
    Pipe err;
    WriteGame(c.drop, {c.config_line});
    SpawnOptions options;
    options.stdin_fd = options.stdout_fd = caller.program;
    options.stderr_fd = err.write;
    pid_t pid = Start(options);
    err.CloseWrite();
    // The whole of standard error is compared: two bells, the one message, two bells, and nothing
    // else.
    EXPECT_EQ(ReadToEnd(err.read, 5000), "\a\a" + c.message + "\a\a");
    // A start-up error exits with 0, just like an ordinary visit, so the text on standard error is
    // what tells the two apart.
    EXPECT_EQ(WaitForExit(pid, 10000), 0);
    EXPECT_EQ(ReadFor(caller.caller, 100), "") << "standard output untouched";
  }
}

}  // namespace
