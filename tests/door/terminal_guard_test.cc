/*
 * Checks that a guard makes a terminal raw and non-blocking and later returns it to the modes and
 * descriptor flags it found. The fixture records both from the slave side of a pseudo-terminal
 * before a test touches it, and the tests compare against that record after a put-back, a move, an
 * assignment or a destruction. The taken state can be undone by two routes, the guard itself and
 * PutBackNotedState, and the tests hold both to the same result.
 */
#include "door/terminal_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "hostio/fault_restore.h"
#include "tests/support/process.h"
#include "tests/support/terminal_modes.h"

namespace {

class TerminalGuardTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so this record comes from a terminal no
  // earlier test has changed. A test that alters the terminal before taking it must refresh found_
  // if it compares with it later.
  void SetUp() override {
    found_ = ModesOf(pty_.slave);
    flags_found_ = ::fcntl(pty_.slave, F_GETFL);
  }
  bool NonBlocking() const { return (::fcntl(pty_.slave, F_GETFL) & O_NONBLOCK) != 0; }
  // The whole flag word is compared, not just O_NONBLOCK, so a put-back that disturbed another
  // flag would fail too.
  void ExpectAsFound() {
    EXPECT_TRUE(SameModes(ModesOf(pty_.slave), found_));
    EXPECT_EQ(::fcntl(pty_.slave, F_GETFL), flags_found_);
  }
  // ICANON alone stands for raw mode here; the first test checks the full set of bits.
  void ExpectTaken() {
    EXPECT_EQ(ModesOf(pty_.slave).c_lflag & ICANON, 0u) << "raw";
    EXPECT_TRUE(NonBlocking());
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
  // terminal's state themselves where it matters.
  void Take(TerminalGuard& guard) {
    ASSERT_TRUE(guard.MakeNonBlocking(pty_.slave));
    ASSERT_TRUE(guard.MakeRaw(pty_.slave));
  }

  ScopedFaultNotes notes_;  // the guard's notes only, forgotten at the end
  // As a member it outlives the guards local to a test body, so their destructors still have an
  // open descriptor to restore.
  Pty pty_;
  termios found_{};
  int flags_found_ = -1;
};

TEST_F(TerminalGuardTest, RawModeTurnsOffEveryTranslationAndKeepsTheLine) {
  // A terminal left with everything raw mode turns off on, and two stop bits: the
  // line's business, which stays. (A pseudo-terminal keeps itself at 8 bits, no parity.)
  termios cooked = found_;
  cooked.c_iflag |= IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  cooked.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  cooked.c_cflag |= CSTOPB;
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &cooked), 0);
  // Read back because tcsetattr reports success when even one of the requested changes was made;
  // the comparisons below need what the terminal really holds.
  cooked = ModesOf(pty_.slave);
  ASSERT_NE(cooked.c_cflag & CSTOPB, 0u);

  TerminalGuard guard;
  ASSERT_TRUE(guard.MakeRaw(pty_.slave));
  termios raw = ModesOf(pty_.slave);
  struct Off {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bits;
  } const off[] = {
      {"no break as a signal or a byte dropped", &termios::c_iflag, IGNBRK | BRKINT},
      {"no parity marks, all eight bits", &termios::c_iflag, PARMRK | ISTRIP},
      {"no CR/LF translation coming in", &termios::c_iflag, INLCR | IGNCR | ICRNL},
      {"no flow-control keys", &termios::c_iflag, IXON},
      {"no translation going out", &termios::c_oflag, OPOST},
      {"no echo", &termios::c_lflag, ECHO | ECHONL},
      {"no line editing", &termios::c_lflag, ICANON | IEXTEN},
      {"no signals from keys", &termios::c_lflag, ISIG},
  };
  for (const Off& o : off) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(raw.*o.field & o.bits, 0u);
    // Guards against an empty pass: a bit that was never on would also be off in raw mode.
    EXPECT_EQ(cooked.*o.field & o.bits, o.bits) << "the case sets them";
  }
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cflag, cooked.c_cflag) << "speed and framing as found";

  // The C library's raw mode, but for the framing it would force (8 bits, no parity),
  // which on a pseudo-terminal is what the line has anyway.
  termios library_raw = cooked;
  ::cfmakeraw(&library_raw);
  EXPECT_TRUE(SameModes(raw, library_raw));
  // CSIZE is a mask of several bits and must be cleared first: on Linux CS8 includes the bit of
  // CS7, so OR-ing CS7 in would leave 8 bits. The modes are only computed, never set, since the
  // pseudo-terminal would not keep them.
  library_raw.c_cflag = (cooked.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
  EXPECT_EQ(RawModesOf(library_raw).c_cflag, library_raw.c_cflag) << "7E1 stays 7E1";
  EXPECT_TRUE(SameModes(RawModesOf(cooked), raw));
}

TEST_F(TerminalGuardTest, RawBytesPassUnchangedBothWays) {
  TerminalGuard guard;
  Take(guard);
  // In the usual line modes 0x03 and 0x1a raise signals, 0x7f erases the byte before it and CR is
  // read as LF, so each would go missing or change.
  WriteAll(pty_.master, "\r\x03\x1a\x7f\xff\n");
  EXPECT_EQ(ReadFor(pty_.slave, 100), "\r\x03\x1a\x7f\xff\n") << "no signal, no CR to LF";
  WriteAll(pty_.slave, "a\nb\xb0");
  EXPECT_EQ(ReadFor(pty_.master, 100), "a\nb\xb0") << "no LF to CR LF";
}

TEST_F(TerminalGuardTest, PutBackAsFoundOnEveryWayOut) {
  struct Way {
    const char* name;
    // Taking the guard by value means its parameter is gone by the end of the calling statement,
    // before the terminal is checked.
    void (*leave)(TerminalGuard guard_taken);  // takes the guard over and leaves with it
  } const ways[] = {
      {"put back", [](TerminalGuard g) { g.PutBack(); }},
      {"destroyed", [](TerminalGuard g) { (void)g; }},
      {"an exception on its way out",
       [](TerminalGuard g) {
         // The throw destroys `inner` before the handler is entered. Catching it here matters, as
         // an uncaught exception need not unwind the stack at all.
         try {
           TerminalGuard inner = std::move(g);
           throw std::runtime_error("allocation failed");
         } catch (const std::runtime_error&) {
         }
       }},
      {"assigned over", [](TerminalGuard g) { g = TerminalGuard(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TerminalGuard guard;
    Take(guard);
    ExpectTaken();
    way.leave(std::move(guard));
    ExpectAsFound();
    EXPECT_FALSE(guard.holds_anything());
    guard.PutBack();  // the moved-from guard does nothing
    ExpectAsFound();
  }
}

TEST_F(TerminalGuardTest, AMoveCarriesTheDutyAndTheMovedFromGuardPutsNothingBack) {
  TerminalGuard later;
  {
    TerminalGuard first;
    Take(first);
    // `first` dies at the end of this block while `later` lives on, so a duty left behind in
    // `first` would show as a restored terminal.
    later = std::move(first);
  }
  ExpectTaken();
  TerminalGuard moved(std::move(later));
  later.PutBack();
  ExpectTaken();
  moved.PutBack();
  ExpectAsFound();
}

TEST_F(TerminalGuardTest, PutBackTwiceChangesNothingTheSecondTime) {
  TerminalGuard guard;
  Take(guard);
  guard.PutBack();
  // Somebody else changes the terminal afterwards: a second put-back leaves it alone.
  termios changed = ModesOf(pty_.slave);
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &changed), 0);
  guard.PutBack();
  EXPECT_TRUE(SameModes(ModesOf(pty_.slave), changed));
}

TEST_F(TerminalGuardTest, TwoDescriptorsOfOneOpenFileComeBackToWhatTheFirstFound) {
  // Standard input and output dup'ed from one terminal: the second sees the first's
  // non-blocking flag, so only the reverse order puts back what was there.
  int second = ::dup(pty_.slave);
  ASSERT_GE(second, 0);
  {
    // The block ends the guard before `second` is closed, so both descriptors are still open for
    // the put-back.
    TerminalGuard guard;
    ASSERT_TRUE(guard.MakeNonBlocking(pty_.slave));
    ASSERT_TRUE(guard.MakeNonBlocking(second));
    ASSERT_TRUE(guard.MakeNonBlocking(second)) << "one already held";
    ASSERT_TRUE(guard.MakeRaw(pty_.slave));
    // Modes belong to the terminal, not the descriptor, so this call meets a terminal that is
    // already raw; those raw modes must not end up as what is put back.
    ASSERT_TRUE(guard.MakeRaw(second)) << "the same terminal, held already";
    ExpectTaken();
  }
  ExpectAsFound();
  ::close(second);
}

TEST_F(TerminalGuardTest, LineSettingsTakeInTheSameCallAndWhatIsPutBackCanLeaveBitsOut) {
  termios hupcl = found_;
  hupcl.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &hupcl), 0);
  // The record now includes HUPCL, which is what the guard will find. Its absence later is then
  // the work of put_back_without.
  found_ = ModesOf(pty_.slave);
  int calls = 0;
  TerminalGuard::RawOptions options;
  options.put_back_without = HUPCL;
  options.line_settings = [&](int fd, termios& raw) {
    ++calls;
    EXPECT_EQ(fd, pty_.slave);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u) << "given the raw modes";
    EXPECT_NE(ModesOf(fd).c_lflag & ICANON, 0u) << "before they are set";
    raw.c_cflag |= CSTOPB;
  };
  TerminalGuard guard;
  ASSERT_TRUE(guard.MakeRaw(pty_.slave, options));
  int dup_of_it = ::dup(pty_.slave);
  ASSERT_TRUE(guard.MakeRaw(dup_of_it, options));
  EXPECT_EQ(calls, 1) << "not again for a terminal held already";
  EXPECT_NE(ModesOf(pty_.slave).c_cflag & CSTOPB, 0u);

  // A fault now puts back the same as the guard: as found, without HUPCL.
  termios expected = found_;
  expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  PutBackNotedState();
  EXPECT_TRUE(SameModes(ModesOf(pty_.slave), expected));
  // HUPCL and the found modes are set again so that the guard has something to undo: the put-back
  // from the notes did not release what the guard holds.
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &hupcl), 0);
  guard.PutBack();
  EXPECT_TRUE(SameModes(ModesOf(pty_.slave), expected));
  ::close(dup_of_it);
}

TEST_F(TerminalGuardTest, WhatIsHeldIsNotedForAFaultAndForgottenOncePutBack) {
  TerminalGuard guard;
  Take(guard);
  PutBackNotedState();  // what the fault handler does
  ExpectAsFound();
  Take(guard);
  guard.PutBack();
  // Raw again by someone else's hand: nothing of the guard's is noted any more.
  termios raw = RawModesOf(found_);
  // Sets by hand the state a guard would have made. A note left over from the guard would turn it
  // back to the found modes and flags, and the checks below would fail.
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &raw), 0);
  ASSERT_EQ(::fcntl(pty_.slave, F_SETFL, flags_found_ | O_NONBLOCK), 0);
  PutBackNotedState();
  EXPECT_TRUE(SameModes(ModesOf(pty_.slave), raw));
  EXPECT_TRUE(NonBlocking());
}

TEST_F(TerminalGuardTest, WhatIsNoTerminalIsOnlyMadeNonBlocking) {
  Pipe pipe;
  int flags = ::fcntl(pipe.read, F_GETFL);
  TerminalGuard guard;
  EXPECT_FALSE(guard.MakeRaw(pipe.read));
  EXPECT_TRUE(guard.MakeNonBlocking(pipe.read));
  EXPECT_NE(::fcntl(pipe.read, F_GETFL) & O_NONBLOCK, 0);
  // The failed call leaves the pipe's entry alone: the put-back that follows still restores its
  // flags.
  EXPECT_FALSE(guard.MakeNonBlocking(-1)) << "no descriptor: nothing noted";
  guard.PutBack();
  EXPECT_EQ(::fcntl(pipe.read, F_GETFL), flags);
}

}  // namespace
