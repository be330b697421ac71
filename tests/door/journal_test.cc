/*
 * Pins the exact text of the journal's lines and the way each is sent as one datagram to a Unix
 * socket. The first tests need no socket: they fill a Journal, note how the visit ended, and
 * compare the start or end line built from it. What was noted earlier decides what a later note
 * may change, so a fresh Journal is used wherever cases must not affect each other. The
 * JournalSendTest cases then work on real sockets in a scratch directory, first with ready-made
 * lines, last through JournalStart and JournalFinish, which take the destination from the
 * Journal's socket_path.
 */
#include "door/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/journal_socket.h"
#include "tests/support/process.h"

namespace {

// An escaped byte becomes a backslash and three octal digits: ESC is 27, so \033. Space (32) and ~
// (126) are the edges of what stays as it is. The quote and the backslash are printable but
// escaped too, since one closes a field and the other starts an escape. A line end inside a name
// turns into \012, so a name cannot begin a second journal line.
TEST(JournalEscape, ControlDeleteHighBytesQuoteAndBackslashAreOctal) {
  struct Case {
    const char* id;
    // A std::string, because one name contains a NUL; that row passes its length, 5, or the name
    // would stop at the first byte.
    std::string name;
    std::string written;
  } cases[] = {
      {"plain", "Violet of the Vale", "Violet of the Vale"},
      {"colour codes stay", "`2Red`$Baron", "`2Red`$Baron"},
      {"empty", "", ""},
      {"line ends", std::string("a\r\nb"), "a\\015\\012b"},
      {"NUL and ESC", std::string("\0\x1b[2J", 5), "\\000\\033[2J"},
      {"byte 31, space, 126, 127", std::string("\x1f ~\x7f"), "\\037 ~\\177"},
      {"CP437 and UTF-8 bytes", "\x80\xff\xc3\xa9", "\\200\\377\\303\\251"},
      {"quote and backslash", "say \"hi\" \\o/", "say \\042hi\\042 \\134o/"},
      {"a forged line", "Bob\n<14>kelvarn[1]: end node=1",
       "Bob\\012<14>kelvarn[1]: end node=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(JournalEscape(c.name), c.written) << c.id;
}

TEST(JournalLines, StartLine) {
  Journal journal;
  journal.node = "3";
  journal.caller = "VIOLET \"V\"";
  // The number in brackets is the first argument. Caller and player are escaped inside their
  // quotes, so the quotes in the caller's name cannot end the field early.
  EXPECT_EQ(JournalStartLine(4242, journal, 5, "`2Violet\x1b"),
            "<14>kelvarn[4242]: start node=3 caller=\"VIOLET \\042V\\042\" record=5 "
            "player=\"`2Violet\\033\"");
}

// The exit code can overrule the noted kind: kFinished with code 255 reads "error 255", while with
// 0 it reads "finished". A text field appears just for the kinds that carry a text here, and it is
// escaped like a name.
TEST(JournalLines, EndLineForEachKindOfEnd) {
  struct Case {
    const char* id;
    VisitEnd end;
    int exit_code;
    std::string tail;  // after "exit="
  } cases[] = {
      {"turned back", {EndKind::kTurnedBack, 0, ""}, 0, "0 how=\"turned back\""},
      {"finished", {EndKind::kFinished, 0, ""}, 0, "0 how=\"finished\""},
      {"locked door", {EndKind::kLockedDoor, 0, ""}, 0, "0 how=\"locked door\""},
      {"time", {EndKind::kTimeUsedUp, 0, ""}, 0, "0 how=\"time used up\""},
      {"idle", {EndKind::kIdle, 0, ""}, 0, "0 how=\"idle\""},
      {"carrier", {EndKind::kCarrierLost, 0, ""}, 0, "0 how=\"carrier lost\""},
      {"output", {EndKind::kOutputNotTaken, 0, ""}, 0, "0 how=\"output not taken\""},
      {"F10", {EndKind::kSysopF10, 0, ""}, 0, "0 how=\"sysop F10\""},
      {"SIGTERM", {EndKind::kSignal, SIGTERM, ""}, 0, "0 how=\"signal SIGTERM\""},
      {"SIGRTMIN+2", {EndKind::kSignal, SIGRTMIN + 2, ""}, 0, "0 how=\"signal SIGRTMIN+2\""},
      {"error", {EndKind::kError, 0, "Error 5 opening player.dat (access denied)"}, 5,
       "5 how=\"error 5\" text=\"Error 5 opening player.dat (access denied)\""},
      {"start-up error", {EndKind::kStartupError, 0, "Error in opening \"INFO.1\""}, 0,
       "0 how=\"start-up error\" text=\"Error in opening \\042INFO.1\\042\""},
      {"missing file", {EndKind::kMissingFile, 0, "player.dat does not exist!"}, 0,
       "0 how=\"missing file\" text=\"player.dat does not exist!\""},
      {"an exit code with no report", {EndKind::kFinished, 0, ""}, 255, "255 how=\"error 255\""},
      {"nothing noted", {}, 0, "0 how=\"ended\""},
  };
  for (const Case& c : cases) {
    // A new Journal for each row, since an end noted for one row would stand against the next. The
    // last row still goes through JournalNoteEnd, with a default VisitEnd that has to read as
    // "ended".
    Journal journal;
    journal.node = "1";
    journal.caller = "SAMPLE CALLER";
    JournalNoteEnd(journal, c.end);
    EXPECT_EQ(JournalEndLine(77, journal, c.exit_code),
              "<14>kelvarn[77]: end node=1 caller=\"SAMPLE CALLER\" exit=" + c.tail)
        << c.id;
  }
}

TEST(JournalLines, CoinAndRewardFollowHowItEnded) {
  Journal journal;
  journal.node = "2";
  // The outcome supplies the how as well as the coin and reward; no JournalNoteEnd is needed
  // first.
  JournalNoteOutcome(journal, {EndKind::kFinished, "Sword and Shield Coin", "Strength +7"});
  EXPECT_EQ(JournalEndLine(9, journal, 0),
            "<14>kelvarn[9]: end node=2 caller=\"\" exit=0 how=\"finished\" "
            "coin=\"Sword and Shield Coin\" reward=\"Strength +7\"");
  Journal wrong_guess;
  wrong_guess.node = "2";
  // An empty reward leaves its whole field out of the line instead of writing reward="".
  JournalNoteOutcome(wrong_guess, {EndKind::kFinished, "Book and Staff Coin", ""});
  EXPECT_EQ(JournalEndLine(9, wrong_guess, 0),
            "<14>kelvarn[9]: end node=2 caller=\"\" exit=0 how=\"finished\" "
            "coin=\"Book and Staff Coin\"");
}

// The kit notes its ends where they happen; the module tells its outcome from its exit
// handler, afterwards, and a save that fails then raises the exit code.
TEST(JournalLines, TheFirstEndStandsAndAnErrorTakesTheExitCode) {
  Journal journal;
  journal.node = "1";
  JournalNoteEnd(journal, {EndKind::kCarrierLost, 0, ""});
  // The outcome comes second, so its "turned back" does not replace the lost carrier.
  JournalNoteOutcome(journal, {EndKind::kTurnedBack, "", ""});
  EXPECT_NE(JournalEndLine(1, journal, 0).find("how=\"carrier lost\""), std::string::npos);

  // Errors are the exception to the first end standing: this one displaces the lost carrier, and
  // the next displaces this one. The number in "error 101" comes from the exit code given to
  // JournalEndLine, as both noted ends hold 0.
  JournalNoteEnd(journal, {EndKind::kError, 0, "Error 2 opening x (file not found)"});
  JournalNoteEnd(journal, {EndKind::kError, 0, "Error 101 writing player.dat (disk write error)"});
  EXPECT_NE(JournalEndLine(1, journal, 101)
                .find("how=\"error 101\" text=\"Error 101 writing player.dat (disk write error)\""),
            std::string::npos);
}

TEST(SignalName, StandardAndRealTimeSignals) {
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(SignalName(SIGRTMIN), "SIGRTMIN");
  // The expected offset is worked out at run time because the real-time range differs between
  // systems; with a range of 34 to 64 the name is SIGRTMIN+30. An offset of zero is written
  // without "+0", as the line above checks.
  EXPECT_EQ(SignalName(SIGRTMAX), "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN));
}

class JournalSendTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so socket files of one test are not found by
  // another.
  ScratchDir dir_;
};

TEST_F(JournalSendTest, OneLineIsOneDatagram) {
  JournalSocket log(dir_.File("log.sock"));
  EXPECT_TRUE(JournalSend(log.path, "<14>kelvarn[1]: start node=1"));
  // The datagram's own boundary ends the line: no newline is added to the bytes.
  EXPECT_EQ(log.Next(), "<14>kelvarn[1]: start node=1");
}

// A log daemon that stalls: its socket fills, and each line that does not fit is gone
// at once. The send never waits (a wait would hang this test), and nothing is sent again
// once there is room.
TEST_F(JournalSendTest, ASocketThatIsFullDropsTheLine) {
  JournalSocket log(dir_.File("log.sock"));
  // Counts the sends that succeeded, so it is also the number of the first line refused. The limit
  // of 100000 ends the loop if the socket never fills.
  int sent = 0;
  while (sent < 100000 && JournalSend(log.path, "line " + std::to_string(sent))) ++sent;
  ASSERT_LT(sent, 100000) << "the socket never filled";
  EXPECT_FALSE(JournalSend(log.path, "dropped"));
  std::vector<std::string> received = log.Waiting();
  // Exactly the accepted lines are queued, in order: neither the refused line that ended the loop
  // nor "dropped" got in.
  ASSERT_EQ(received.size(), static_cast<size_t>(sent));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], "line " + std::to_string(i));
  // Reading the queue made room. If a refused line were kept for later, it would show up here
  // beside "after".
  EXPECT_TRUE(JournalSend(log.path, "after"));
  EXPECT_EQ(log.Waiting(), std::vector<std::string>{"after"});
}

TEST_F(JournalSendTest, NoSocketToTakeTheLine) {
  // A socket file whose daemon is gone (bound, then closed).
  std::string stale = dir_.File("stale.sock");
  {
    // bind creates the socket file and close leaves it behind, so the path exists with nobody
    // receiving on it.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // A stream socket where a datagram socket belongs.
  std::string stream = dir_.File("stream.sock");
  // Stays open and listening until the loop is done, so the send fails for the socket's type and
  // not for want of a listener.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stream.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  dir_.Write("plain", "");

  // A Unix socket path has 108 bytes on Linux, its NUL included. The 120 x's are past that by
  // themselves; 107 slashes and an x make exactly 108, one too many once the NUL is counted.
  struct Case {
    const char* id;
    std::string path;
  } cases[] = {
      {"absent", dir_.File("absent.sock")},
      {"the daemon is gone", stale},
      {"a stream socket", stream},
      {"a plain file", dir_.File("plain")},
      {"a directory", dir_.path},
      {"a path too long for a socket", dir_.File(std::string(120, 'x'))},
      {"108 bytes: no room for the NUL", std::string(107, '/') + "x"},
      {"no path", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(JournalSend(c.path, "<14>kelvarn[1]: x")) << c.id;
    // The sysop is told at the start, with the path as configured.
    Journal journal;
    journal.socket_path = c.path;
    // An empty path means no journal was asked for, so the send fails but the sysop gets no
    // notice.
    EXPECT_EQ(JournalUnreachableNotice(journal),
              c.path.empty() ? ""
                             : "JOURNAL: nothing listens at " + c.path + "; this visit is not recorded")
        << c.id;
  }
  ::close(listener);
}

TEST_F(JournalSendTest, ASocketThatListensGivesNoNoticeAndIsSentNothing) {
  JournalSocket log(dir_.File("log.sock"));
  Journal journal;
  journal.socket_path = log.path;
  // Looking for a listener must not put a probe datagram into the log.
  EXPECT_EQ(JournalUnreachableNotice(journal), "");
  EXPECT_TRUE(log.Waiting().empty());
}

TEST_F(JournalSendTest, NoJournalSendsNothing) {
  JournalSocket log(dir_.File("log.sock"));
  Journal journal;  // no socket path: the keyword was not given
  journal.node = "1";
  JournalStart(journal, 0, "Bob");
  JournalFinish(journal, 0);
  EXPECT_TRUE(log.Waiting().empty());
  // The same Journal, now with a path, sends its two lines, which shows that the silence above
  // came from the missing path.
  journal.socket_path = log.path;
  JournalStart(journal, 0, "Bob");
  JournalFinish(journal, 0);
  EXPECT_EQ(log.Waiting().size(), 2u);
}

}  // namespace
