// kelvarn-watch attached to a visit from another terminal: its status row and keys, the
// list, its ends and its terminal put back, and a pipe offered as a terminal refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "door/terminal_guard.h"
#include "door/watch_socket.h"
#include "tests/e2e/watched_from_anywhere.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = kWatchWaitMs;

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
  CallerTypes("e");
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
  CallerTypes("f");
  ASSERT_TRUE(CallerSees("MORE"));
  CallerTypes("\r");
  EXPECT_EQ(RunEnds(), 0);
  EXPECT_EQ(call_->seen.find("Time:"), std::string::npos);
  EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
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
  EXPECT_EQ(RunEnds(), 0);
  EXPECT_EQ(WatcherEnds(), 0);
  EXPECT_NE(view_.bytes.find("Node 1: The sysop ended the game.\r\n"), std::string::npos)
      << view_.bytes;
  ExpectSysopTerminalAsFound();
  EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
}

TEST_F(WatchedFromAnywhere, RunKilledWhileWatched) {
  ::tcgetattr(sysop_.slave, &sysop_mode_);
  watcher_ = StartWatcher({"1"});
  ASSERT_TRUE(SysopSees(24, "Time: 30"));
  call_->Signal(SIGKILL);
  RunEnds();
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
  ASSERT_NO_FATAL_FAILURE(CallerTurnsBackAndEnds());
}

TEST_F(WatchedFromAnywhere, SomethingThatIsNoTerminalIsRefused) {
  std::optional<std::string> prefix = WatchNamePrefixOf(dir_.path);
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
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(call_->pid()) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec).string(), pipe_name);
  }
  // And the call goes on.
  ASSERT_NO_FATAL_FAILURE(CallerTurnsBackAndEnds());
}

}  // namespace
