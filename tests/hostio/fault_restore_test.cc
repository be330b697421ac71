#include "hostio/fault_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <cstring>

#include "tests/support/process.h"
#include "tests/support/terminal_modes.h"

namespace {

void MakeRaw(int fd) {
  termios raw = ModesOf(fd);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
}

void NoCoreDump() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// In the child of a death test: the terminal noted as found, then made raw and its
// descriptor non-blocking, as a run leaves them while it works.
void TakeTerminalAsARunDoes(int fd, const termios& found, int flags_found) {
  NoCoreDump();
  NoteModesForFault(fd, found);
  NoteFlagsForFault(fd, flags_found);
  MakeRaw(fd);
  ::fcntl(fd, F_SETFL, flags_found | O_NONBLOCK);
  RestoreOnFaultSignals();
}

class FaultRestore : public ::testing::Test {
 protected:
  ScopedFaultNotes notes_;
};

// Two owners noted the same terminal: the second found it raw already. Put back latest
// first, the terminal ends as the first owner found it.
TEST_F(FaultRestore, PutsBackTheLatestNoteFirstAndForgetsWhatWasPutBack) {
  Pty pty;
  termios found = ModesOf(pty.slave);
  int flags_found = ::fcntl(pty.slave, F_GETFL);
  FaultNote first = NoteModesForFault(pty.slave, found);
  FaultNote flags = NoteFlagsForFault(pty.slave, flags_found);
  MakeRaw(pty.slave);
  ::fcntl(pty.slave, F_SETFL, flags_found | O_NONBLOCK);
  FaultNote second = NoteModesForFault(pty.slave, ModesOf(pty.slave));
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(flags, 0);

  PutBackNotedState();
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), found));
  EXPECT_EQ(::fcntl(pty.slave, F_GETFL), flags_found);

  // Forgotten notes are not written back again.
  ForgetForFault(first);
  ForgetForFault(second);
  ForgetForFault(flags);
  EXPECT_EQ(first, -1);
  MakeRaw(pty.slave);
  termios raw = ModesOf(pty.slave);
  PutBackNotedState();
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), raw));
}

// The table is fixed: a full table loses only the put-back, never a note already taken.
TEST_F(FaultRestore, AFullTableRefusesFurtherNotes) {
  std::vector<FaultNote> notes;
  for (;;) {
    FaultNote note = NoteFlagsForFault(-1, 0);
    if (note < 0) break;
    notes.push_back(note);
    ASSERT_LT(notes.size(), 1000u);
  }
  EXPECT_GE(notes.size(), 7u) << "the link, the console and a watcher's terminal fit";
  ForgetForFault(notes.back());
  EXPECT_GE(NoteFlagsForFault(-1, 0), 0);
}

// Each fault signal the sysop is told of (written out here, not taken from the code's
// set): the handler puts the terminal's modes and the descriptor's flags back, and the
// process still dies by the signal.
TEST_F(FaultRestore, EachFaultSignalPutsBackAndDiesByTheSignal) {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    Pty pty;
    termios found = ModesOf(pty.slave);
    int flags_found = ::fcntl(pty.slave, F_GETFL);
    EXPECT_EXIT(
        {
          TakeTerminalAsARunDoes(pty.slave, found, flags_found);
          ::raise(signal_number);
          ::_exit(0);  // not reached when the signal ends the process
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_TRUE(SameModes(ModesOf(pty.slave), found));
    EXPECT_EQ(::fcntl(pty.slave, F_GETFL), flags_found);
  }
}

// A stack overflow, the fault that leaves no stack for an ordinary handler.
int Recurse(volatile int* depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  if (*depth < 0) return 0;  // never: it only grows, until the stack runs out
  return Recurse(depth) + pad[0];
}

TEST_F(FaultRestore, AStackOverflowStillPutsTheTerminalBack) {
  Pty pty;
  termios found = ModesOf(pty.slave);
  int flags_found = ::fcntl(pty.slave, F_GETFL);
  EXPECT_EXIT(
      {
        TakeTerminalAsARunDoes(pty.slave, found, flags_found);
        volatile int depth = 0;
        Recurse(&depth);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), found));
  EXPECT_EQ(::fcntl(pty.slave, F_GETFL), flags_found);
}

}  // namespace
