/*
 * Runs a door link against real endpoints (pty pairs, socket pairs, TCP sockets, a pipe) and an
 * in-memory port, and checks both ends: what the link reports and what the caller's side receives.
 * Each test follows one order: open the link, act as the caller, let the link notice through a
 * look or one bounded wait, compare, then restore and compare the descriptor with how it was
 * found. Input passes the transport's filter, then the RIP answer filter, before it shows as keys;
 * output passes the transport's encoding on its way out. Signal supervision is process-wide state,
 * so the fixture starts and stops it around each test.
 */
#include "door/link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "door/supervisor.h"
#include "door/telnet.h"
#include "door/terminal_guard.h"
#include "tests/support/fake_port.h"
#include "tests/support/process.h"
#include "tests/support/tcp_promises.h"
#include "tests/support/terminal_modes.h"

namespace {

// The caller is there after a look at the link.
bool CarrierAfterLook(Link& link) {
  link.LookNow();
  return !link.carrier_lost();
}

using namespace std::string_literals;

// Waits (bounded) until the link notes something, as a key wait would; what the link
// holds is looked after even when the wait times out.
void WaitOnLink(Link& link, int timeout_ms = 2000) {
  // The loop is new for each call, so no watch or deadline from an earlier wait is left in it. It
  // waits just once: a test that needs several events calls this in a bounded loop.
  EventLoop loop;
  link.AddToWait(loop);
  loop.AddDeadlineAfter(timeout_ms, MonotonicClockMs);
  loop.WaitOnce();
}

// Tests here send SIGTERM to their own process and read it back through SignalsNoted(). Without
// supervision running, the signal's default action would end the test program.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSupervision(); }
  void TearDown() override { StopSupervision(); }
};

TEST_F(LinkTest, StdioTerminalIsRawForTheRunAndPutBackAsFound) {
  Pty pty;
  termios found = ModesOf(pty.slave);
  int flags_found = ::fcntl(pty.slave, F_GETFL);

  // The modes and flags were read before this point; reading them after the open would compare the
  // link's own settings with themselves.
  Link link;
  link.OpenStdio(pty.slave, pty.slave, LinkOptions{});
  EXPECT_TRUE(link.line_settings_applied());
  termios raw = ModesOf(pty.slave);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_cflag, found.c_cflag) << "a stdio link keeps its line settings";
  EXPECT_TRUE(SameModes(raw, RawModesOf(found))) << "the one raw mode, as the console's";
  EXPECT_NE(::fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);

  // Bytes go out exactly: no LF -> CR LF, high bytes untouched; and come in exactly.
  ASSERT_EQ(link.Write("a\nb\r\n\xB0\xDB"), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(pty.master, 100), "a\nb\r\n\xB0\xDB");
  // These bytes would be changed by a terminal in its usual mode: ICRNL turns \r into \n, and ISIG
  // turns \x03 into an interrupt instead of input.
  WriteAll(pty.master, "\r\x03\x1b[A");
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "\r\x03\x1b[A");

  link.Restore();
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), found));
  EXPECT_EQ(::fcntl(pty.slave, F_GETFL), flags_found);
}

TEST_F(LinkTest, SocketIsUsedAsItIsAndItsFlagsPutBack) {
  SocketPair sockets;
  // File status flags belong to the open file description, which duplicates of a descriptor share.
  // An O_NONBLOCK left behind would therefore reach every other holder of the same socket.
  int flags_found = ::fcntl(sockets.program, F_GETFL);
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  EXPECT_FALSE(link.line_settings_applied()) << "no line settings: the FOSSIL warning's cue";
  ASSERT_EQ(link.Write("\x1b[2J"), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(sockets.caller, 100), "\x1b[2J");
  link.Restore();
  EXPECT_EQ(::fcntl(sockets.program, F_GETFL), flags_found);
}

TEST_F(LinkTest, CarrierLossInEachForm) {
  struct Case {
    const char* name;
    bool use_pty;
    const char* sent_before;
  };
  const Case cases[] = {
      {"socket closed by the BBS", false, ""},
      {"socket closed after a last key", false, "x"},
      {"pty master hung up", true, ""},
      {"pty master hung up after a last key", true, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    SocketPair sockets;
    Pty pty;
    int fd = c.use_pty ? pty.slave : sockets.program;
    link.OpenStdio(fd, fd, LinkOptions{});
    ASSERT_TRUE(CarrierAfterLook(link));
    int bbs = c.use_pty ? pty.master : sockets.caller;
    WriteAll(bbs, c.sent_before);
    // With nothing sent there is no key to wait for, and this wait would sit out its 2000 ms. The
    // key is taken in before the hang-up, so the link already holds it when the loss comes.
    if (*c.sent_before) {
      WaitOnLink(link);
      EXPECT_TRUE(CarrierAfterLook(link));
    }
    if (c.use_pty) {
      pty.CloseMaster();
    } else {
      sockets.CloseCaller();
    }
    // One wait may end before the loss is noted, so up to three are made, 1500 ms at the longest.
    // A link that misses the loss then fails the next check instead of hanging the test.
    for (int pass = 0; pass < 3 && !link.carrier_lost(); ++pass) WaitOnLink(link, 500);
    EXPECT_FALSE(CarrierAfterLook(link));
    EXPECT_EQ(link.input(), c.sent_before) << "keys received before the loss stay in order";
    link.Restore();
  }
}

// Input and output are different descriptors here. The input socket's caller stays open
// throughout, so the loss can be noticed only on the output pipe, whose last reader closes.
TEST_F(LinkTest, OutputToAReaderThatWentAwayIsCarrierLoss) {
  SocketPair in;
  Pipe out;
  Link link;
  link.OpenStdio(in.program, out.write, LinkOptions{});
  ASSERT_TRUE(CarrierAfterLook(link));
  out.CloseRead();
  EXPECT_FALSE(CarrierAfterLook(link));
  link.Restore();
}

// Used as a waiter's stop check. A write that has to wait is given up at once, while one that fits
// is finished first, which is why the cases with room still expect kSent.
bool StopAtOnce(void*) { return true; }

// On a port without a descriptor the link reads and writes through the port alone, and
// notes what the port reports as it does on a socket.
TEST_F(LinkTest, ALinkOnAPortReadsAndWritesThroughIt) {
  struct Case {
    const char* name;
    void (*caller)(FakePort& port);
    std::string input;
    LinkWriteResult wrote;
    std::vector<std::string> writes;
    bool carrier_lost;
    bool send_failed;
  };
  // Losing the carrier and failing to send are separate facts: an ended input still lets "hello"
  // out, and refused output leaves the carrier up. In the last case a window of 4 takes "hell";
  // the "o" has to wait, the stop check says yes, and the write ends as kInterrupted with neither
  // flag set.
  const Case cases[] = {
      {"keys and a screen", [](FakePort& p) { p.Type("ab"); }, "ab", LinkWriteResult::kSent,
       {"hello"}, false, false},
      {"the end of input", [](FakePort& p) { p.EndInput(); }, "", LinkWriteResult::kSent,
       {"hello"}, true, false},
      {"a hang-up after a last key",
       [](FakePort& p) {
         p.Type("x");
         p.HangUp();
       },
       "x", LinkWriteResult::kFailed, {}, true, true},
      {"output refused", [](FakePort& p) { p.RefuseOutput(); }, "", LinkWriteResult::kFailed,
       {}, false, true},
      {"a caller who reads no more: the write waits, and a stop abandons it",
       [](FakePort& p) { p.window = 4; }, "", LinkWriteResult::kInterrupted, {"hell"}, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    Link link;
    link.OpenPort(port, LinkOptions{});
    // The caller acts before the link's first look, so a typed key and the hang-up behind it are
    // met together. The key must still be read.
    c.caller(port);
    link.LookNow();
    EXPECT_EQ(link.input(), c.input);
    EXPECT_EQ(link.Write("hello", LinkWaiter{nullptr, nullptr, StopAtOnce}), c.wrote);
    EXPECT_EQ(port.TakeWrites(), c.writes);
    EXPECT_EQ(link.carrier_lost(), c.carrier_lost);
    EXPECT_EQ(link.send_failed(), c.send_failed);
    EXPECT_TRUE(link.pending().empty()) << "nothing is kept for later";
  }
}

TEST_F(LinkTest, AWriteTheCallerCannotTakeFails) {
  {
    SCOPED_TRACE("peer gone: EPIPE, and no SIGPIPE kills the program");
    SocketPair sockets;
    Link link;
    link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
    // No look comes between the close and the write, so it is the write itself that has to
    // discover the missing peer.
    sockets.CloseCaller();
    EXPECT_EQ(link.Write("hello"), LinkWriteResult::kFailed);
    EXPECT_TRUE(link.send_failed());
    link.Restore();
  }
  {
    SCOPED_TRACE("peer stopped reading: the stall bound");
    SocketPair sockets;
    Link link;
    link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
    // Shortens the wait for a reader who takes nothing, so the test need not sit through the
    // link's normal bound. The 8388608 bytes below must exceed what the kernel buffers for the
    // pair, or the write would finish without stalling.
    link.SetWriteStallMsForTests(100);
    std::string lots(8 << 20, 'x');
    EXPECT_EQ(link.Write(lots), LinkWriteResult::kFailed);
    EXPECT_TRUE(link.send_failed());
    link.Restore();
  }
}

TEST_F(LinkTest, ASignalDuringAStalledWriteAbandonsIt) {
  SocketPair sockets;
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  ::kill(::getpid(), SIGTERM);  // blocked until the write waits
  std::string lots(8 << 20, 'x');
  // The stop check reads the noted signals, so the write ends as soon as SIGTERM is recorded. That
  // is an interruption by the program's own side, which is why send_failed() must stay false.
  auto stop = [](void*) { return SignalsNoted() != SignalEnd::kNone; };
  EXPECT_EQ(link.Write(lots, {nullptr, nullptr, stop}), LinkWriteResult::kInterrupted);
  EXPECT_FALSE(link.send_failed());
  EXPECT_EQ(SignalsNoted(), SignalEnd::kStop);
  link.Restore();
}

TEST_F(LinkTest, InputIsBoundedAndTheRestWaitsInTheKernel) {
  SocketPair sockets;
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  // The first wait fills the link to kLinkInputMax and leaves 1000 bytes in the socket. Only
  // dropping input makes room, and the next wait then brings in exactly those 1000.
  std::string sent(kLinkInputMax + 1000, 'k');
  WriteAll(sockets.caller, sent);
  WaitOnLink(link);
  EXPECT_EQ(link.input().size(), kLinkInputMax);
  // A full buffer must not look like a hang-up: a read with no room to read into returns 0, the
  // same as end of input.
  EXPECT_TRUE(CarrierAfterLook(link));
  link.DropInput(link.input().size());
  WaitOnLink(link);
  EXPECT_EQ(link.input().size(), 1000u);
  link.Restore();
}

TEST_F(LinkTest, RipProbeTakesTheReplyAndKeepsKeys) {
  struct Case {
    const char* name;
    std::string reply;
    bool rip;
    std::string keys_left;
  };
  // The filter removes only the reply and joins the keys on either side of it: "ab" + reply + "c"
  // leaves "abc". A reply cut to "RIPSCRIP01" still counts as RIP and leaves no stray characters
  // among the keys.
  const Case cases[] = {
      {"RIP terminal", "RIPSCRIP015400", true, ""},
      {"keys around the reply", "abRIPSCRIP015400c", true, "abc"},
      {"a short reply", "RIPSCRIP01", true, ""},
      {"no RIP", "", false, ""},
      {"keys only", "hello", false, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sockets;
    Link link;
    link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
    // The reply is already in the socket when the probe goes out, so the positive cases do not
    // depend on how fast a caller answers within the 200 ms.
    WriteAll(sockets.caller, c.reply);
    EXPECT_EQ(link.ProbeRip(200), c.rip);
    EXPECT_EQ(link.input(), c.keys_left);
    EXPECT_EQ(ReadFor(sockets.caller, 50), "\x1b[!");
    link.Restore();
  }
}

// Holds the socket options a link may change on TCP. The defaulted comparison lets a test check in
// one step that all of them are back as found.
struct TcpFacts {
  int no_delay, keepalive, idle, interval, count;
  bool operator==(const TcpFacts&) const = default;
};

TcpFacts TcpFactsOf(int fd) {
  // Zeroed first, so an option that cannot be read compares as 0 rather than as a leftover stack
  // value.
  TcpFacts f{};
  socklen_t len = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &f.no_delay, &len);
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &f.keepalive, &len);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &f.idle, &len);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &f.interval, &len);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &f.count, &len);
  // For an on/off option only zero or nonzero is meaningful. Reducing it to 0 or 1 lets the tests
  // compare with 1 and with an earlier reading.
  f.no_delay = f.no_delay != 0;
  f.keepalive = f.keepalive != 0;
  return f;
}

// The s suffix is essential: the offer contains zero bytes, the first as its 9th byte, and a
// string built from a plain literal would stop after 8 of the 12. In telnet terms it says WILL 1,
// WILL 3, WILL 0 and DO 0.
const std::string kTelnetOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

TEST_F(LinkTest, TcpSocketSpeaksTelnetAndGetsItsOptionsBack) {
  SocketPair tcp(SocketKind::kTcp);
  TcpFacts found = TcpFactsOf(tcp.program);
  Link link;
  // The options leave telnet unset, so the choice comes from the socket being TCP.
  link.OpenStdio(tcp.program, tcp.program, LinkOptions{});
  EXPECT_EQ(link.transport().Name(), "telnet");
  EXPECT_EQ(TcpFactsOf(tcp.program).no_delay, 1);
  EXPECT_TRUE(LostCallerNoticedWithinAboutTwoMinutes(tcp.program));

  // The client's answers and requests, a RIP reply and keys, all waiting at the probe.
  WriteAll(tcp.caller, "\xff\xfd\x01\xff\xfd\x18RIPSCRIP015400x\xff\xff\r\n"s);
  EXPECT_TRUE(link.ProbeRip(300));
  // Telnet sends a data byte 0xFF doubled and ends a line with \r\n. So "x", the 0xFF pair and
  // \r\n come in as "x", one 0xFF and \r, while the commands and the RIP reply are taken off.
  EXPECT_EQ(link.input(), "x\xff\r");
  // The held offer goes ahead of the probe, and the refusal (WONT 0x18) follows because the
  // request is read only after that. The client's DO 1 merely accepts the offered WILL 1, so it
  // gets no answer.
  EXPECT_EQ(ReadFor(tcp.caller, 100), kTelnetOffer + "\x1b[!" + "\xff\xfc\x18");
  ASSERT_EQ(link.Write("Sir \xff"), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(tcp.caller, 100), "Sir \xff\xff");

  link.Restore();
  EXPECT_EQ(TcpFactsOf(tcp.program), found);
}

TEST_F(LinkTest, TelnetAsTheConfigurationSays) {
  struct Case {
    const char* name;
    SocketKind kind;
    std::optional<bool> setting;
    bool telnet;
  };
  // An unset option lets the kind of socket decide, so a socket pair is raw. A set option
  // overrides the kind in both directions.
  const Case cases[] = {
      {"socket pair, automatic", SocketKind::kUnix, std::nullopt, false},
      {"socket pair, TELNET ON", SocketKind::kUnix, true, true},
      {"TCP, TELNET OFF", SocketKind::kTcp, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sockets(c.kind);
    Link link;
    LinkOptions options;
    options.telnet = c.setting;
    link.OpenStdio(sockets.program, sockets.program, options);
    EXPECT_EQ(link.transport().Name(), c.telnet ? "telnet" : "raw");
    WriteAll(sockets.caller, "\xff\xfd\x01k\r\n");
    WaitOnLink(link);
    ASSERT_EQ(link.Write("\xff"), LinkWriteResult::kSent);
    if (c.telnet) {
      EXPECT_EQ(link.input(), "k\r");
      // The client's DO 1 was read before the offer had left, yet nothing extra is sent for it:
      // the WILL 1 in the offer already covers it. The final pair is the one 0xFF written, doubled
      // for the wire.
      EXPECT_EQ(ReadFor(sockets.caller, 100), kTelnetOffer + "\xff\xff");
    } else {
      EXPECT_EQ(link.input(), "\xff\xfd\x01k\r\n") << "every byte as it came";
      EXPECT_EQ(ReadFor(sockets.caller, 100), "\xff");
    }
    link.Restore();
  }
}

TEST_F(LinkTest, TelnetAnswersGoOutAtOnceAndCommandsAloneAddNoKeys) {
  SocketPair tcp(SocketKind::kTcp);
  Link link;
  link.OpenStdio(tcp.program, tcp.program, LinkOptions{});
  // An empty write still sends what the transport holds back for the first write. Getting the
  // offer out here leaves only answers to be read below.
  ASSERT_EQ(link.Write(""), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(tcp.caller, 100), kTelnetOffer);
  WriteAll(tcp.caller, "\xff\xfb\x1f\xff\xfa\x1f\x00\x50"s);  // NAWS offered, then half a subnegotiation
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "");
  EXPECT_EQ(ReadFor(tcp.caller, 100), "\xff\xfe\x1f");
  // The subnegotiation started in the earlier read ends here with 0xFF 0xF0. The transport must
  // remember between reads that it is inside one, or the size bytes would turn up as keys in front
  // of "q".
  WriteAll(tcp.caller, "\x00\x18\xff\xf0q"s);
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "q");
  link.Restore();
}

TEST_F(LinkTest, ASignalIsNotHeldOffByAClientThatSendsCommandsButReadsNothing) {
  SocketPair sockets;
  int small = 4096;
  ::setsockopt(sockets.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Link link;
  LinkOptions options;
  // Telnet has to be asked for, since a socket pair would otherwise be treated as raw.
  options.telnet = true;
  link.OpenStdio(sockets.program, sockets.program, options);
  std::string requests;
  // 20000 requests of 3 bytes call for 60000 bytes of answers, far more than the reduced send
  // buffer is meant to hold with nobody reading.
  for (int i = 0; i < 20000; ++i) requests += "\xff\xfd\x18";  // each answered WONT
  WriteAll(sockets.caller, requests);
  // The signal comes while the answers' write waits for a caller who never reads.
  std::thread sysop([] {
    ::usleep(300 * 1000);
    ::kill(::getpid(), SIGTERM);
  });
  // The loop ends once the signal is noted, and its 50 passes bound it if that never happens. The
  // thread is joined before the checks, so its signal has been sent by then.
  for (int pass = 0; pass < 50 && SignalsNoted() == SignalEnd::kNone; ++pass) WaitOnLink(link);
  sysop.join();
  EXPECT_EQ(SignalsNoted(), SignalEnd::kStop);
  EXPECT_FALSE(link.send_failed()) << "the write was abandoned, not sat out";
  EXPECT_EQ(link.input(), "");
  link.Restore();
}

// A client that requests and does not read: the answers wait for room, bounded, and
// nothing waits for them; once the client reads again they go out.
TEST_F(LinkTest, AnswersWaitForRoomWithoutHoldingTheLink) {
  SocketPair sockets;
  int small = 4096;
  ::setsockopt(sockets.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Link link;
  LinkOptions options;
  options.telnet = true;
  link.OpenStdio(sockets.program, sockets.program, options);
  ASSERT_EQ(link.Write(""), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(sockets.caller, 100), kTelnetOffer);
  // The caller stops reading with the link full.
  std::string filler(1 << 20, 'y');
  // Sends on the socket directly, past the link, until the kernel refuses more. The link itself
  // has queued nothing, so whatever is outgoing later can only be answers.
  while (::send(sockets.program, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
  }
  std::string requests;
  // The 2000 answers would take 6000 bytes, but the transport may hold only kTelnetRepliesMax. The
  // "k" behind the requests proves that input is read to its end although no answer can leave.
  for (int i = 0; i < 2000; ++i) requests += "\xff\xfd\x18";  // each answered WONT
  WriteAll(sockets.caller, requests + "k");
  for (int pass = 0; pass < 10 && link.input().empty(); ++pass) WaitOnLink(link, 200);
  EXPECT_EQ(link.input(), "k");
  EXPECT_FALSE(link.send_failed());
  EXPECT_GT(link.transport().Outgoing().size(), 0u);
  EXPECT_LE(link.transport().Outgoing().size(), kTelnetRepliesMax);

  // Reading the filler frees the send buffer. The wait that follows must then send the held
  // answers without any write being asked for.
  std::string seen = ReadFor(sockets.caller, 100);  // room again
  WaitOnLink(link, 500);
  EXPECT_EQ(link.transport().Outgoing(), "");
  seen += ReadFor(sockets.caller, 100);
  EXPECT_TRUE(seen.ends_with("\xff\xfc\x18\xff\xfc\x18"s)) << "the answers went out";
  link.Restore();
}

TEST_F(LinkTest, OnceTheEndBeginsNothingIsAnsweredOrWaitedFor) {
  SocketPair sockets;
  int small = 4096;
  ::setsockopt(sockets.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Link link;
  LinkOptions options;
  options.telnet = true;
  link.OpenStdio(sockets.program, sockets.program, options);
  ASSERT_EQ(link.Write(""), LinkWriteResult::kSent);
  EXPECT_EQ(ReadFor(sockets.caller, 100), kTelnetOffer);
  link.BeginEnd();
  // Before the end began, these two requests would have been refused with WONT and DONT. Now they
  // are still removed from the input, so only "k" is left.
  WriteAll(sockets.caller, "\xff\xfd\x18\xff\xfb\x18" "k"s);
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "k") << "keys still come";
  EXPECT_EQ(link.transport().Outgoing(), "") << "requests go unanswered";
  // The caller reads nothing: the write takes what fits and keeps the rest for the drain.
  std::string lots(8 << 20, 'x');
  // After BeginEnd a write no longer waits for the caller: it reports kSent even though part of
  // the text is only kept in pending(). The smaller size below shows that some of it did leave.
  EXPECT_EQ(link.Write(lots), LinkWriteResult::kSent);
  EXPECT_FALSE(link.pending().empty());
  EXPECT_LT(link.pending().size(), lots.size());
  // Nobody reads, so the drain reaches its 300 ms. Dropping the rest then is the expected end and
  // is not counted as a failed send.
  link.Drain(300);
  EXPECT_TRUE(link.pending().empty()) << "what the drain could not send is dropped";
  EXPECT_FALSE(link.send_failed());
  link.Restore();
}

// An answer to the probe that comes after the probe's own wait: held through the kit's
// wait (Link::WaitMs) and taken off; a lone "R" comes through after its hold.
TEST_F(LinkTest, ALateRipAnswerIsTakenOffThroughTheWait) {
  SocketPair sockets;
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  EXPECT_FALSE(link.ProbeRip(50));
  EXPECT_EQ(ReadFor(sockets.caller, 50), "\x1b[!");
  EXPECT_EQ(link.WaitMs(), -1) << "nothing held: no wake-ups";
  // The "a" cannot belong to a reply and passes at once. "RIPS" may be the start of one, so it is
  // held, and WaitMs() turns from -1 into the time until it must be released.
  WriteAll(sockets.caller, "aRIPS");
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "a");
  EXPECT_GE(link.WaitMs(), 0);
  EXPECT_LE(link.WaitMs(), kRipGapMs + 1);
  // Completes the held text to "RIPSCRIP015400", which is removed as a whole. The "b" behind it
  // joins the earlier "a".
  WriteAll(sockets.caller, "CRIP015400b");
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "ab");
  EXPECT_TRUE(link.rip().answered);

  SocketPair again;
  // The same link is opened again on another pair. The "ab" and the answer from the first pair
  // must not carry over, as the empty input below shows.
  link.OpenStdio(again.program, again.program, LinkOptions{});
  link.ProbeRip(50);
  WriteAll(again.caller, "R");
  WaitOnLink(link);
  EXPECT_EQ(link.input(), "");
  int64_t due = link.WaitMs();
  ASSERT_GE(due, 0);
  // Waiting 1 ms longer than the link asked for puts the wake-up after the hold has expired. The
  // timed-out wait itself then has to hand over the "R".
  WaitOnLink(link, static_cast<int>(due) + 1);  // nothing comes: the wait times out
  EXPECT_EQ(link.input(), "R");
  link.Restore();
}

TEST_F(LinkTest, TcpResetOrCloseIsCarrierLoss) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    SocketPair tcp(SocketKind::kTcp);
    Link link;
    link.OpenStdio(tcp.program, tcp.program, LinkOptions{});
    ASSERT_EQ(link.Write("prompt"), LinkWriteResult::kSent);
    if (reset) {
      linger abort_on_close{1, 0};  // close sends RST: the next read fails with ECONNRESET
      ::setsockopt(tcp.caller, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    tcp.CloseCaller();
    for (int pass = 0; pass < 3 && !link.carrier_lost(); ++pass) WaitOnLink(link, 500);
    EXPECT_FALSE(CarrierAfterLook(link));
    // The loss was met while reading. The one write had already succeeded, so it must not be
    // reported as a failed send.
    EXPECT_FALSE(link.send_failed());
    link.Restore();
  }
}

// A transport of the test's own: '~' is its command (taken off the input), '?' a
// request it answers "!", it opens with "hi:", upper-cases what goes out, and notes
// the end.
class FakeTransport final : public Transport {
 public:
  // The flag is optional and stays the test's own; when a test passes none, the end is still
  // obeyed but not recorded outside.
  explicit FakeTransport(bool* ended = nullptr) : ended_(ended) {}
  std::string_view Name() const override { return "fake"; }
  // Returns a view into keys_, which the next call clears, so it must be used before then. A '?'
  // is removed even after the end has begun; only its answer stops.
  std::string_view FilterInput(std::string_view bytes) override {
    keys_.clear();
    for (char c : bytes) {
      if (c == '?' && !ending_) outgoing_ += '!';
      if (c != '~' && c != '?') keys_ += c;
    }
    return keys_;
  }
  // Appends to the wire text rather than replacing it, so bytes placed there earlier stay in
  // front. Only a to z change; a byte such as 0xFF passes as it is.
  void EncodeOutput(std::string_view bytes, std::string& wire) override {
    for (char c : bytes) wire += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string_view Outgoing() const override { return outgoing_; }
  void Sent(size_t n) override { outgoing_.erase(0, n); }
  // Discards answers not yet sent as well as refusing new ones, so nothing queued before the end
  // can slip out after it.
  void BeginEnd() override {
    ending_ = true;
    outgoing_.clear();
    if (ended_) *ended_ = true;
  }

 private:
  bool* ended_;
  bool ending_ = false;
  std::string keys_;
  // The opening sits in the same queue as the answers. It is the link that has to hold this queue
  // back until the first write.
  std::string outgoing_ = "hi:";
};

std::unique_ptr<Transport> MakeFakeTransport() { return std::make_unique<FakeTransport>(); }

// One conversation over each transport: the link does the same with each, and only the
// bytes the transport adds or takes away differ. What it sends first waits for the first
// write, answers after that go out at once, and once the end begins none do.
TEST_F(LinkTest, EveryTransportIsTreatedAlike) {
  struct Case {
    const char* name;
    std::unique_ptr<Transport> (*make)();
    std::string before_write, keys_before;  // the caller's bytes before the first write
    std::string first_wire;                 // what the write of "Sir \xff ok" sends
    std::string request, keys, answer;      // after the first write
    std::string late_request, late_keys;    // once the end has begun
  };
  // In the fake row "?k~" leaves the key "k" and queues "!" behind "hi:", so the first write sends
  // "hi:!" and then "SIR \xff OK". In the telnet row the early request's refusal likewise follows
  // the offer, ahead of the text.
  const Case cases[] = {
      {"raw", MakeRawTransport, "\xff\xfd\x18k\r\n"s, "\xff\xfd\x18k\r\n"s, "Sir \xff ok"s,
       "q?"s, "q?"s, ""s, "\xff\xfd\x05z"s, "\xff\xfd\x05z"s},
      {"telnet", MakeTelnetTransport, "\xff\xfd\x18k\r\n"s, "k\r"s,
       kTelnetOffer + "\xff\xfc\x18" + "Sir \xff\xff ok", "\xff\xfb\x1fq"s, "q"s,
       "\xff\xfe\x1f"s, "\xff\xfd\x05z"s, "z"s},
      {"fake", MakeFakeTransport, "?k~"s, "k"s, "hi:!SIR \xff OK"s, "~q?"s, "q"s, "!"s, "?z"s,
       "z"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair sockets;
    Link link;
    link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
    // Swapped in before anything is read or written, so the new transport sees the conversation
    // from its first byte.
    link.SetTransportForTests(c.make());

    WriteAll(sockets.caller, c.before_write);
    WaitOnLink(link);
    EXPECT_EQ(link.input(), c.keys_before);
    EXPECT_EQ(ReadFor(sockets.caller, 50), "") << "nothing goes ahead of the first write";
    ASSERT_EQ(link.Write("Sir \xff ok"s), LinkWriteResult::kSent);
    EXPECT_EQ(ReadFor(sockets.caller, 100), c.first_wire);

    link.DropInput(link.input().size());
    WriteAll(sockets.caller, c.request);
    WaitOnLink(link);
    EXPECT_EQ(link.input(), c.keys);
    EXPECT_EQ(ReadFor(sockets.caller, 100), c.answer) << "answered at once, unasked";

    link.DropInput(link.input().size());
    link.BeginEnd();
    WriteAll(sockets.caller, c.late_request);
    WaitOnLink(link);
    EXPECT_EQ(link.input(), c.late_keys) << "keys still come";
    // An empty write would carry out anything still queued, so silence after it shows that no
    // answer was kept, not merely that one was delayed.
    ASSERT_EQ(link.Write(""), LinkWriteResult::kSent);
    EXPECT_EQ(ReadFor(sockets.caller, 50), "") << "no answers once the end has begun";
    link.Restore();
  }
}

// The RIP probe goes through the transport like any output, with what it sends first
// ahead of it, and the RIP answer is looked for in what the transport's filter leaves.
TEST_F(LinkTest, TheRipAnswerFilterRunsAfterTheTransports) {
  SocketPair sockets;
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  bool ended = false;
  link.SetTransportForTests(std::make_unique<FakeTransport>(&ended));
  // The fake transport reduces this to "aRIPSCRIP015400b", from which the RIP filter leaves "ab".
  // In the opposite order the '~' characters would split the reply and it would not be recognised.
  WriteAll(sockets.caller, "aRIP~SCRIP~015400?b");
  EXPECT_TRUE(link.ProbeRip(300));
  EXPECT_EQ(link.input(), "ab");
  // The final "!" is the fake's answer to the '?'; the "!" before it ends the probe. The probe has
  // no lower-case letters, so the encoding leaves it unchanged.
  EXPECT_EQ(ReadFor(sockets.caller, 100), "hi:\x1b[!!");
  EXPECT_FALSE(ended);
  link.BeginEnd();
  EXPECT_TRUE(ended) << "the link tells the transport its end has begun";
  link.Restore();
}

TEST_F(LinkTest, DeviceIsEightNoneOneAtTheSpeedAskedAndLeftWithoutHupcl) {
  struct Case {
    const char* name;
    int32_t speed;
    bool keep_line;
    int64_t expected_speed;  // -1: as found
  };
  const Case cases[] = {
      {"classic speed", 19200, false, 19200},
      {"speed only termios2 knows", 28800, false, 28800},
      {"another one", 33600, false, 33600},
      {"negative: as found", -1, false, -1},
      {"XFOSSIL leaves the line as found", 19200, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    termios found = ModesOf(pty.slave);
    found.c_cflag |= PARENB | HUPCL;  // something for 8N1 to change
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &found), 0);
    // Read back because tcsetattr reports success when only some of the changes took effect. Later
    // comparisons need what the pty really holds.
    found = ModesOf(pty.slave);
    int64_t speed_found = LineSpeed(pty.slave);

    Link link;
    LinkOptions options;
    options.speed = c.speed;
    options.keep_line = c.keep_line;
    ASSERT_TRUE(link.OpenDevice(pty.slave_path, options));
    EXPECT_TRUE(link.line_settings_applied());
    EXPECT_FALSE(link.watch_dcd()) << "a pty reports no modem lines";
    termios run = ModesOf(pty.slave);
    EXPECT_EQ(run.c_lflag & (ECHO | ICANON), 0u);
    // keep_line protects only the line settings: raw mode was still applied above, and HUPCL is
    // still cleared on leaving below.
    if (c.keep_line) {
      EXPECT_EQ(run.c_cflag, found.c_cflag);
    } else {
      EXPECT_EQ(run.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    }
    EXPECT_EQ(LineSpeed(pty.slave), c.expected_speed < 0 ? speed_found : c.expected_speed);

    ASSERT_EQ(link.Write("ok"), LinkWriteResult::kSent);
    EXPECT_EQ(ReadFor(pty.master, 100), "ok");
    link.Restore();
    termios left = ModesOf(pty.slave);
    EXPECT_EQ(left.c_cflag & HUPCL, 0u) << "leaving must not drop DTR";
    termios expected = found;
    // HUPCL makes the last close of a line lower its modem control signals, which hangs up a
    // modem. It is the one setting that must not come back as found.
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_TRUE(SameModes(left, expected));
    EXPECT_EQ(LineSpeed(pty.slave), speed_found);
    // Fails with -1 whether in_fd() now gives -1 or the old, closed number.
    EXPECT_EQ(::fcntl(link.in_fd(), F_GETFL), -1) << "the device is closed";
  }
}

// Link::Restore is the way out; a link dropped without it (an exception past its owner)
// still puts the device back, HUPCL cleared, before the device is closed.
TEST_F(LinkTest, ADeviceLinkDroppedUnrestoredIsPutBackBeforeItCloses) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a new link" : "destroyed");
    Pty pty;
    termios found = ModesOf(pty.slave);
    found.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &found), 0);
    found = ModesOf(pty.slave);
    int device_fd = -1;
    {
      Link link;
      LinkOptions options;
      options.speed = 19200;
      ASSERT_TRUE(link.OpenDevice(pty.slave_path, options));
      // The number is kept outside the link's scope, since the link is gone or replaced when the
      // close is checked.
      device_fd = link.in_fd();
      EXPECT_EQ(ModesOf(pty.slave).c_lflag & ICANON, 0u);
      // Assigning over an open link must release the old device just as destruction does: settings
      // first, then the close.
      if (replaced) link = Link{};
    }
    termios expected = found;
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_TRUE(SameModes(ModesOf(pty.slave), expected));
    EXPECT_EQ(::fcntl(device_fd, F_GETFL), -1) << "the device is closed";
  }
}

TEST_F(LinkTest, DeviceThatCannotBeOpened) {
  Link link;
  // A device that is missing is reported by the return value, and the link stays unopened.
  EXPECT_FALSE(link.OpenDevice("/nonexistent/ttyS9", LinkOptions{}));
  EXPECT_FALSE(link.opened());
}

// What the program's end of a UNIX socket pair still holds for the caller (in the
// kernel's own measure, which counts its overhead too).
int UnreadBytes(int fd) {
  int queued = -1;
  // The -1 for a failed query is neither 0 nor above 0, so it fails both drain tests instead of
  // passing as an empty queue.
  return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The drain waits for the caller's queue to run empty, so it has to be given bytes the
// caller has not read; a thread reads them after `read_after_ms`.
struct DrainRun {
  int64_t took_ms = 0;
  int unread_at_return = -1;
  std::string read;
};
DrainRun DrainWithReaderAfter(int bound_ms, int read_after_ms) {
  SocketPair sockets;
  Link link;
  link.OpenStdio(sockets.program, sockets.program, LinkOptions{});
  // Queued, not written: the bytes leave only when the drain sends them, so the measured time
  // covers both the sending and the wait for the reader.
  link.Queue(std::string(1000, 'z'));
  DrainRun run;
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(read_after_ms));
    run.read = ReadFor(sockets.caller, 100, 5000);
  });
  const int64_t began = MonotonicClockMs();
  link.Drain(bound_ms);
  run.took_ms = MonotonicClockMs() - began;
  // Taken before the join. Once the thread has finished, the caller has read everything and the
  // count would no longer show what the drain left behind.
  run.unread_at_return = UnreadBytes(sockets.program);
  // The thread fills run.read and uses the sockets, so it must finish before run is returned and
  // they are destroyed.
  caller.join();
  link.Restore();
  return run;
}

TEST_F(LinkTest, DrainReturnsOnceTheCallerHasTheBytes) {
  // The reader starts after 300 ms and the bound is 30000 ms, so a time between the two means the
  // drain ended because the caller read the bytes.
  DrainRun run = DrainWithReaderAfter(30000, 300);
  EXPECT_GE(run.took_ms, 300) << "returned before the caller read anything";
  EXPECT_LT(run.took_ms, 30000) << "sat out its whole bound";
  EXPECT_EQ(run.unread_at_return, 0);
  EXPECT_EQ(run.read, std::string(1000, 'z'));
}

TEST_F(LinkTest, DrainKeepsItsBoundWhenNobodyReads) {
  // The reader starts long after the 200 ms bound, so the drain must return with the 1000 bytes
  // unread. They are already in the kernel, and the caller still gets them all later.
  DrainRun run = DrainWithReaderAfter(200, 3000);
  EXPECT_GE(run.took_ms, 200) << "gave up before its bound";
  EXPECT_LT(run.took_ms, 3000) << "waited for the caller past its bound";
  EXPECT_GT(run.unread_at_return, 0) << "what the kernel holds is still the caller's";
  EXPECT_EQ(run.read, std::string(1000, 'z'));
}

}  // namespace
