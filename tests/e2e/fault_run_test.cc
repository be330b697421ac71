// A caller who goes away at any prompt of a visit, in any way: the record keeps what was
// won, the visit is marked, and no lock file stays behind.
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

// The ways a caller goes: a socket's end of file, a TCP connection torn down (RST), a
// pseudo-terminal hung up, and the BBS's signals.
enum class Gone { kEndOfFile, kTcpReset, kHangUp, kSighup, kSigterm, kSigint };

const char* Name(Gone g) {
  switch (g) {
    case Gone::kEndOfFile: return "end-of-file";
    case Gone::kTcpReset: return "TCP reset";
    case Gone::kHangUp: return "hang-up";
    case Gone::kSighup: return "SIGHUP";
    case Gone::kSigterm: return "SIGTERM";
    case Gone::kSigint: return "SIGINT";
  }
  return "?";
}

bool OnASocket(Gone g) { return g == Gone::kEndOfFile || g == Gone::kTcpReset; }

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
  for (Gone gone : {Gone::kEndOfFile, Gone::kTcpReset, Gone::kHangUp, Gone::kSighup,
                    Gone::kSigterm, Gone::kSigint}) {
    for (size_t at = 0; at < std::size(kPrompts); ++at) {
      SCOPED_TRACE(std::string(Name(gone)) + " at prompt " + std::to_string(at));
      ScratchDir dir;
      WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
      std::string before = dir.Read("player.dat");

      // A socket for end-of-file (TCP for the reset), a pseudo-terminal for the rest.
      SocketPair socket(gone == Gone::kTcpReset ? SocketKind::kTcp : SocketKind::kUnix);
      Pty pty;
      int caller = -1;
      SpawnOptions o;
      o.cwd = dir.path;
      o.args = {"1"};
      o.env["FIXED_FLIPS"] = "90";  // the dragon comes up
      if (OnASocket(gone)) {
        o.stdin_fd = o.stdout_fd = socket.program;
        caller = socket.caller;
      } else {
        o.stdin_fd = o.stdout_fd = pty.slave;
        o.controlling_tty = pty.slave;
        caller = pty.master;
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
      switch (gone) {
        case Gone::kEndOfFile: shutdown(caller, SHUT_WR); break;
        case Gone::kTcpReset: {
          linger abort_on_close{1, 0};
          ::setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
          socket.CloseCaller();
          break;
        }
        case Gone::kHangUp: pty.CloseMaster(); break;
        case Gone::kSighup: kill(pid, SIGHUP); break;
        case Gone::kSigterm: kill(pid, SIGTERM); break;
        case Gone::kSigint: kill(pid, SIGINT); break;
      }
      int code = gone == Gone::kHangUp || gone == Gone::kTcpReset
                     ? WaitForExit(pid, kWaitMs)
                     : ReadUntilExit(caller, pid, kWaitMs, &seen);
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
