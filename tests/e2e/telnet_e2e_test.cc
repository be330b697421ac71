// kelvarn handed a caller's TCP socket as standard input and output, inetd-style, with a
// telnet client at the other end: its negotiation between and inside keys, Enter as CR
// LF or CR NUL, subnegotiations split over reads, a player name holding 255, and callers
// who flood it. (A caller who closes or resets the connection at each prompt is in
// fault_run_test.cc, with the other links.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hostio/player_record.h"
#include "tests/support/fixed_run.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/journal_socket.h"
#include "tests/support/process.h"
#include "tests/support/socket_call.h"

namespace {

using namespace std::string_literals;

constexpr int kWaitMs = 10000;

const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
// What a telnet client sends first: DO SGA, DO ECHO, then its own offers.
const std::string kClientOpening =
    "\xff\xfd\x03\xff\xfd\x01\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x27"s;

// A caller on node 1 over TCP; the program has the accepted socket as stdio.
struct TcpCall : SocketCall {
  explicit TcpCall(const ScratchDir& dir, SpawnOptions as = {})
      : SocketCall(dir.path, SocketKind::kTcp, std::move(as)) {}
};

// From the approach into the hut, the sword coin and its default guess, to the MORE
// after the flip.
void WinAReward(TcpCall& call) {
  call.Send("e");
  ASSERT_TRUE(call.Expect("Your Choice, "));
  call.Send("s");
  ASSERT_TRUE(call.Expect("Which side do choose?"));
  call.Send("\r\n");
  ASSERT_TRUE(call.Expect("MORE"));
}

class TelnetVisit : public ::testing::Test {
 protected:
  void SetUp() override { SetUpGame({}); }
  void SetUpGame(const std::vector<std::string>& config, int display_mode = 5,
                 int minutes_left = 60) {
    DropFileLines drop = RemoteCall("3", minutes_left);
    drop.display_mode = display_mode;
    WriteSampleGameDir(dir_.path, 1, drop, config);
    ::unlink(dir_.File("KELVARN.DAT").c_str());  // each case a first visit of the day
    players_before_ = dir_.Read("player.dat");
  }
  ScratchDir dir_;
  std::string players_before_;
};

// The whole visit by negotiation alone, and Enter's two halves, now each one key.
TEST_F(TelnetVisit, NegotiationAndEnterAreNoKeys) {
  TcpCall call(dir_);
  call.Send(kClientOpening);
  ASSERT_TRUE(call.Expect("Your command, Grimwald : ["));
  EXPECT_EQ(call.seen.substr(0, kOffer.size()), kOffer) << "the offer comes first";
  EXPECT_NE(call.seen.find("\xff\xfe\x18\xff\xfe\x1f\xff\xfe\x20\xff\xfe\x27"s), std::string::npos)
      << "the client's own options refused";
  EXPECT_EQ(call.seen.find("\xff\xfb\x01\xff\xfb\x01"s), std::string::npos);
  call.seen += call.OnceItWaits();
  EXPECT_EQ(call.seen.find("Your Choice"), std::string::npos) << "negotiation played nothing";

  // "e" with a command inside it and around it, one byte a read; then Enter as CR LF.
  call.SendInPieces({"\xff", "\xfd", "\x18", "e", "\xff", "\xf1", "\r", "\n"});
  ASSERT_TRUE(call.Expect("Which side do choose?"));
  ASSERT_TRUE(call.Expect("] "));
  call.seen += call.OnceItWaits();
  EXPECT_EQ(call.seen.find("Flipping"), std::string::npos) << "the LF made no guess";

  // A window-size subnegotiation split over reads, then Enter as CR NUL for the guess.
  call.SendInPieces({"\xff\xfa\x1f"s, "\x00\x50"s, "\x00\x18\xff"s, "\xf0\r"s, "\0"s});
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send("\r\n");
  ASSERT_TRUE(call.Expect("tommorow."));
  ASSERT_TRUE(call.Expect("MORE"));
  call.seen += call.OnceItWaits();
  EXPECT_TRUE(call.StillRunning()) << "the LF passed no second MORE";
  call.Send(" ");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
}

// A client that suppresses go-ahead on its own side too, as PuTTY's plink asks: both
// sides go without go-ahead, and the visit plays on.
TEST_F(TelnetVisit, AClientsOwnSuppressGoAheadIsAccepted) {
  TcpCall call(dir_);
  call.Send("\xff\xfb\x03\xff\xfd\x03\xff\xfd\x01"s);  // WILL SGA, DO SGA, DO ECHO
  ASSERT_TRUE(call.Expect("Your command, Grimwald : ["));
  EXPECT_NE(call.seen.find("\xff\xfd\x03"s), std::string::npos) << "WILL SGA answered DO";
  EXPECT_EQ(call.seen.find("\xff\xfe\x03"s), std::string::npos) << "and never DONT";
  call.Send("r");
  ASSERT_TRUE(call.Expect("tommorow...."));
  call.Send(" ");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
}

// Abort Output and Interrupt go with a Synch: IAC DM with the DM sent as urgent data.
// The Synch is taken off whole, and the key after it is still a key.
TEST_F(TelnetVisit, ASynchSentAsUrgentDataCostsNoKey) {
  struct Case {
    const char* id;
    std::string before;  // the command the Synch goes with, sent as usual
  } cases[] = {
      {"Abort Output", "\xff\xf5"s},
      {"Interrupt Process", "\xff\xf4"s},
      {"the Synch alone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SetUpGame({});
    TcpCall call(dir_);
    call.Send(kClientOpening);
    ASSERT_TRUE(call.Expect("Your command, Grimwald : ["));
    if (!c.before.empty()) call.Send(c.before);
    ASSERT_EQ(::send(call.caller(), "\xff\xf2", 2, MSG_OOB), 2);
    call.seen += call.OnceItWaits();
    call.Send("r");
    ASSERT_TRUE(call.Expect("tommorow...."));
    call.Send(" ");
    EXPECT_EQ(call.Finish(), 0);
    EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
  }
}

TEST_F(TelnetVisit, ANameHolding255IsSentDoubled) {
  struct Case {
    const char* id;
    std::vector<std::string> config;
    std::string shown;
  } cases[] = {
      {"telnet", {}, "Your command, Sir\xff\xffGrim : ["},
      {"TELNET OFF: every byte as it is", {"TELNET OFF"}, "Your command, Sir\xffGrim : ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SetUpGame(c.config);
    std::vector<PlayerRecord> records;
    for (int i = 0; i < 6; ++i) {
      SamplePlayer p = SamplePlayers()[i];
      if (i == 3) p.name = "Sir\xffGrim";
      records.push_back(SampleRecord(p, i));
    }
    dir_.Write("player.dat", PlayerFileBytes(records));
    TcpCall call(dir_);
    ASSERT_TRUE(call.Expect(c.shown));
    EXPECT_EQ(call.seen.find('\xff') == 0, c.config.empty()) << "an offer only with telnet";
    call.Send("r");
    ASSERT_TRUE(call.Expect("MORE"));
    call.Send("\r");
    EXPECT_EQ(call.Finish(), 0);
  }
}

TEST_F(TelnetVisit, OfferRidesWithTheRipProbe) {
  SetUpGame({}, 1);
  TcpCall call(dir_);
  ASSERT_TRUE(call.Expect(kOffer + "\x1b[!"));
  EXPECT_EQ(call.seen, kOffer + "\x1b[!");
  call.Send("\xff\xfd\x01\xff\xfd\x03"s);  // the answers to the offer: nothing to answer
  ASSERT_TRUE(call.Expect("Your command, "));
  call.seen += call.OnceItWaits();
  EXPECT_EQ(call.seen.find("\xff", kOffer.size()), std::string::npos);
  call.Send("r");
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send("\r\n");
  EXPECT_EQ(call.Finish(), 0);
}

// A caller that floods option commands and never reads a byte of what comes back (or,
// with a trickle, a few bytes now and then): each request is one the program refuses
// (so each wants an answer), on and on until stopped.
struct NegotiationFlood {
  explicit NegotiationFlood(int fd, size_t trickle = 0)
      : thread([this, fd, trickle] {
          std::string burst;
          for (int option = 24; option < 200; ++option) {
            for (unsigned char verb : {0xfd, 0xfb, 0xfe, 0xfc}) {
              burst += '\xff';
              burst += static_cast<char>(verb);
              burst += static_cast<char>(option);
            }
          }
          while (!stop) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP)) break;
            ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += n;
            if (trickle > 0) {
              char few[512];
              ::recv(fd, few, std::min(trickle, sizeof few), MSG_DONTWAIT);
              ::usleep(20 * 1000);
            }
          }
        }) {}
  ~NegotiationFlood() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  std::thread thread;
};

// Under the flood the node is never held: SIGTERM ends the run in order within the
// drain bound, the visit marked and a reward already won saved.
TEST_F(TelnetVisit, AFloodingCallerWhoNeverReadsEndsInOrderOnSigterm) {
  struct Case {
    const char* id;
    bool after_reward;
  } cases[] = {
      {"at the approach", false},
      {"after a reward", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SetUpGame({});
    TcpCall call(dir_);
    ASSERT_TRUE(call.Expect("Your command, "));
    if (c.after_reward) {
      ASSERT_NO_FATAL_FAILURE(WinAReward(call));
    }
    int small = 4096;
    ::setsockopt(call.caller(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string before_flood = call.seen;
    {
      NegotiationFlood flood(call.caller());
      ::usleep(1500 * 1000);  // the answers fill what the caller never reads
      EXPECT_TRUE(call.StillRunning());
      EXPECT_GT(flood.sent.load(), 100000) << "the program keeps reading the flood";
      call.Signal(SIGTERM);
      EXPECT_EQ(call.WaitForEnd(6000), 0) << "ended within 6 s of SIGTERM";
    }
    EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
    EXPECT_TRUE(NoLocksIn(dir_));
    std::string after = dir_.Read("player.dat");
    bool rewarded = before_flood.find("tingling sensation") != std::string::npos;
    EXPECT_EQ(after != players_before_, rewarded);
  }
}

// A client that stops reading and then closes (C-Kermit's exit) while the hut's screen
// waits for it: the journal has a hang-up, whatever output was left waiting.
TEST_F(TelnetVisit, AClientThatClosesWhileOutputWaitsIsAHangUp) {
  JournalSocket log(dir_.File("journal.sock"));
  SetUpGame({"JOURNAL " + log.path});
  TcpCall call(dir_);
  ASSERT_TRUE(call.Expect("Your command, "));
  int small = 4096;
  ::setsockopt(call.caller(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  {
    NegotiationFlood flood(call.caller());
    ::usleep(1500 * 1000);  // the answers fill what the caller never reads
  }
  call.Send("e");           // the hut's screen finds no room
  ::usleep(500 * 1000);
  call.Close();
  EXPECT_EQ(call.WaitForEnd(kWaitMs), 0);
  std::vector<std::string> lines = log.Waiting();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" exit=0 how=\"carrier lost\"")) << lines[1];
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
}

// A caller with a minute left who floods and takes only a trickle of what comes back
// (so a waiting write always sees some progress) is ended by the time limit, in order.
TEST_F(TelnetVisit, AFloodingCallerWithAMinuteLeftIsEndedByTheTimeLimit) {
  SetUpGame({}, 5, 1);
  SpawnOptions fast;
  SetRunClock(fast, kFastMinuteMs);  // the minute in a second; the stall's 60 s stay real
  TcpCall call(dir_, fast);
  ASSERT_TRUE(call.Expect("Your command, "));
  int small = 4096;
  ::setsockopt(call.caller(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  NegotiationFlood flood(call.caller(), 100);
  EXPECT_EQ(call.WaitForEnd(30000), 0) << "ended by the time limit, a minute in";
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
  EXPECT_TRUE(NoLocksIn(dir_));
}

// The sysop's way to try it: the serve script, a connection, a short visit.
TEST(ServeTcp, ServesANodeToATelnetCaller) {
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, DropFileLines{}, {});  // a local call until the script writes one
  Pipe err;
  SpawnOptions o;
  o.args = {"--port", "0", "--record", "1", "--program", BuiltProgram("kelvarn"), dir.path};
  o.stderr_fd = err.write;
  pid_t server = Spawn(std::string(KELVARN_SOURCE_DIR) + "/scripts/serve-tcp.py", o);
  err.CloseWrite();
  std::string said;
  ASSERT_TRUE(ReadUntil(err.read, "\n", kWaitMs, &said)) << said;
  size_t at = said.find(" port ");
  ASSERT_NE(at, std::string::npos) << said;
  int port = std::stoi(said.substr(at + 6));

  int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(caller, "Your command, Seth : [", kWaitMs, &seen)) << seen;
  EXPECT_EQ(seen.substr(0, kOffer.size()), kOffer);
  WriteAll(caller, "r");
  EXPECT_TRUE(ReadUntil(caller, "MORE", kWaitMs, &seen)) << seen;
  WriteAll(caller, "\r\n");
  ReadToEnd(caller, kWaitMs);
  ::close(caller);
  EXPECT_TRUE(ReadUntil(err.read, "done, exit code 0", kWaitMs, &said)) << said;
  ::kill(server, SIGTERM);
  WaitForExit(server, kWaitMs);
  EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(TodayKey(), {1}));
}

}  // namespace
