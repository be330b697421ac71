// A caller who goes away at any prompt of a visit, in any way, over any link: the record
// keeps what was won, the visit is marked, and no lock file stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/fixed_run.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = 10000;

// The links a BBS hands a caller over: a UNIX socket pair, an accepted TCP connection (a
// telnet caller), a pseudo-terminal.
enum class Link { kUnixSocket, kTcp, kPty };

// The ways a caller goes: the caller's side shut for writing (end of file, the caller
// still reading), the caller's end closed (on a terminal, a hang-up), a TCP connection
// torn down (RST), and the BBS's signals.
enum class Gone { kEndOfFile, kClose, kTcpReset, kSighup, kSigterm, kSigint };

const char* Name(Link l) {
  switch (l) {
    case Link::kUnixSocket: return "UNIX socket";
    case Link::kTcp: return "TCP connection";
    case Link::kPty: return "pseudo-terminal";
  }
  return "?";
}

const char* Name(Gone g) {
  switch (g) {
    case Gone::kEndOfFile: return "end-of-file";
    case Gone::kClose: return "close";
    case Gone::kTcpReset: return "TCP reset";
    case Gone::kSighup: return "SIGHUP";
    case Gone::kSigterm: return "SIGTERM";
    case Gone::kSigint: return "SIGINT";
  }
  return "?";
}

// Every link with every way, each cell played at every prompt, or the reason it cannot
// happen. On TCP the module speaks telnet, as it does for every TCP caller.
struct Cell {
  Link link;
  Gone gone;
  const char* cannot = nullptr;
};
const Cell kCells[] = {
    {Link::kUnixSocket, Gone::kEndOfFile},
    {Link::kUnixSocket, Gone::kClose},
    {Link::kUnixSocket, Gone::kTcpReset, "a UNIX socket has no reset"},
    {Link::kUnixSocket, Gone::kSighup},
    {Link::kUnixSocket, Gone::kSigterm},
    {Link::kUnixSocket, Gone::kSigint},
    {Link::kTcp, Gone::kEndOfFile},
    {Link::kTcp, Gone::kClose},
    {Link::kTcp, Gone::kTcpReset},
    {Link::kTcp, Gone::kSighup},
    {Link::kTcp, Gone::kSigterm},
    {Link::kTcp, Gone::kSigint},
    {Link::kPty, Gone::kEndOfFile, "a terminal has no end of file but its hang-up"},
    {Link::kPty, Gone::kClose},
    {Link::kPty, Gone::kTcpReset, "a terminal has no reset"},
    {Link::kPty, Gone::kSighup},
    {Link::kPty, Gone::kSigterm},
    {Link::kPty, Gone::kSigint},
};

// The prompts of a visit through the knight coin, each with the text that shows it is
// waiting and the key that moves on. The keeper's draw is fixed so that the dragon, the
// guess, comes up: from the MORE after the flip on, the reward is won.
struct Prompt {
  const char* waiting_for;
  const char* key;
};
const Prompt kPrompts[] = {
    {"Your command, ", "e"},
    {"Your Choice, ", "k"},
    {"Which side do choose?", "d"},
    {"MORE", " "},  // after the flip
    {"tommorow.", " "},  // the farewell's MORE
};

TEST(FaultRun, CallerGoesAwayAtEveryPrompt) {
  for (const Cell& cell : kCells) {
    if (cell.cannot) continue;
    for (size_t at = 0; at < std::size(kPrompts); ++at) {
      SCOPED_TRACE(std::string(Name(cell.gone)) + " on a " + Name(cell.link) + " at prompt " +
                   std::to_string(at));
      ScratchDir dir;
      WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
      std::string before = dir.Read("player.dat");

      SocketPair socket(cell.link == Link::kTcp ? SocketKind::kTcp : SocketKind::kUnix);
      Pty pty;
      int caller = -1;
      SpawnOptions o;
      o.cwd = dir.path;
      o.args = {"1"};
      o.env["FIXED_FLIPS"] = "90";  // the dragon comes up
      if (cell.link == Link::kPty) {
        o.stdin_fd = o.stdout_fd = pty.slave;
        o.controlling_tty = pty.slave;
        caller = pty.master;
      } else {
        o.stdin_fd = o.stdout_fd = socket.program;
        caller = socket.caller;
      }
      pid_t pid = Spawn(FixedKelvarn(o), o);
      socket.CloseProgram();
      pty.CloseSlave();

      std::string seen;
      for (size_t i = 0; i < at; ++i) {
        ASSERT_TRUE(ReadUntil(caller, kPrompts[i].waiting_for, kWaitMs, &seen)) << seen;
        if (i == 2) {
          ASSERT_TRUE(ReadUntil(caller, "] ", kWaitMs, &seen));
        }
        WriteAll(caller, kPrompts[i].key);
      }
      ASSERT_TRUE(ReadUntil(caller, kPrompts[at].waiting_for, kWaitMs, &seen)) << seen;
      bool caller_left = false;  // nothing more to read: wait for the end alone
      switch (cell.gone) {
        case Gone::kEndOfFile: shutdown(caller, SHUT_WR); break;
        case Gone::kTcpReset: {
          linger abort_on_close{1, 0};
          ::setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
          socket.CloseCaller();
          caller_left = true;
          break;
        }
        case Gone::kClose:
          if (cell.link == Link::kPty) {
            pty.CloseMaster();
          } else {
            socket.CloseCaller();
          }
          caller_left = true;
          break;
        case Gone::kSighup: kill(pid, SIGHUP); break;
        case Gone::kSigterm: kill(pid, SIGTERM); break;
        case Gone::kSigint: kill(pid, SIGINT); break;
      }
      int code = caller_left ? WaitForExit(pid, kWaitMs) : ReadUntilExit(caller, pid, kWaitMs, &seen);
      EXPECT_EQ(code, 0);

      std::string after = dir.Read("player.dat");
      ASSERT_EQ(after.size(), before.size());
      // Only record 1's death knight skill changes, and only once the dragon was shown.
      std::string expected = before;
      if (at >= 3) expected[236 + 214] = static_cast<char>(expected[236 + 214] + 1);
      EXPECT_EQ(after, expected);
      std::string reg = dir.Read("KELVARN.DAT");
      ASSERT_EQ(reg.size(), 152u);
      EXPECT_EQ(static_cast<uint8_t>(reg[0]) | (static_cast<uint8_t>(reg[1]) << 8), FixedDayKey());
      EXPECT_EQ(reg[2 + 1], 1);
      EXPECT_TRUE(NoLocksIn(dir));
    }
  }
}

}  // namespace
