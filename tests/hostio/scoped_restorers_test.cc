// Every restorer of a seam of the host interface, and of the test support built on
// them, puts back what its scope found (tests/support/restorer_check.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/fault_restore.h"
#include "hostio/file_guard.h"
#include "hostio/file_syscalls.h"
#include "hostio/local_notice.h"
#include "tests/support/guard_steps.h"
#include "tests/support/process.h"
#include "tests/support/process_state.h"
#include "tests/support/restorer_check.h"
#include "tests/support/syscall_faults.h"
#include "tests/support/syscall_log.h"

namespace {

// The first test builds a table of rows, each with two ways to open a scope and a reader that
// turns the state in force into text, and hands each row to ExpectPutsBack. The openers return
// their scope as a shared_ptr<void>, so restorers of unrelated types fit one table and still end
// with their own destructor. The paired functions below differ so that two settings can be told
// apart. The second test covers the exit chain, which is observed through the handlers it runs and
// the code it holds.
void SinkA(void*, const std::string&) {}
void SinkB(void*, const std::string&) {}
void WaitA(void*, int, int) {}
void WaitB(void*, int, int) {}
int64_t ClockA() { return 1; }
int64_t ClockB() { return 2; }
int OpenA(const char*, int, mode_t) { return -1; }
int OpenB(const char*, int, mode_t) { return -1; }
int FsyncA(int) { return 0; }
int AccessA(const char*, int) { return 0; }
void HandlerA(int) {}

// FaultsWith and LookInForce must use the same name. It has to be absent, so that a look with no
// plan answers ENOENT, which differs from both planned errors.
constexpr char kAbsent[] = "no-such-entry-for-the-probe";

// The whole table, byte for byte: a restorer puts back every entry, not just the ones
// its scope assigned.
std::string TableInForce() {
  // The explicit length keeps zero bytes, at which a plain C string would end.
  return std::string(reinterpret_cast<const char*>(&Sys()), sizeof(FileSyscalls));
}

std::shared_ptr<void> TableWith(int (*open)(const char*, int, mode_t), int (*fsync)(int)) {
  // The scope opens before the entries change; made afterwards, it would find the new entries and
  // put those back.
  auto table = std::make_shared<ScopedFileSyscalls>();
  Sys().open = open;
  if (fsync != nullptr) Sys().fsync = fsync;
  return table;
}

std::shared_ptr<void> FaultsWith(int error) {
  auto faults = std::make_shared<ScopedSyscallFaults>();
  FailLooksAt(kAbsent, error);
  return faults;
}

// What a look at an absent name answers: the plan in force, if any, decides.
std::string LookInForce() {
  // The error's text is the reading, so EIO, ESTALE and a plain ENOENT each read differently.
  struct stat st;
  errno = 0;
  return Sys().lstat(kAbsent, &st) == 0 ? "there" : std::strerror(errno);
}

std::shared_ptr<void> StepsFrom(int64_t now_ms) {
  auto steps = std::make_shared<ScopedGuardSteps>();
  g_guard_steps.now_ms = now_ms;
  return steps;
}

std::string UmaskInForce() {
  // The mask can only be read by setting it, so it is 0 until the next call restores it. The text
  // is decimal: 0267 reads as 183 and 0207 as 135.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return std::to_string(mask);
}

std::string UrgentSignalHandlerInForce() {
  // A null new action makes this a pure query, leaving the handler in place.
  struct sigaction now {};
  ::sigaction(SIGURG, nullptr, &now);
  return std::to_string(reinterpret_cast<std::uintptr_t>(now.sa_handler));
}

std::string StepsInForce() {
  // The milliseconds tell StepsFrom(1000) from StepsFrom(2000).
  return SeamInForce<GuardWait, SetGuardWait>() + " " + SeamInForce<GuardClock, SetGuardClock>() +
         " " + std::to_string(g_guard_steps.now_ms);
}

TEST(ScopedRestorers, EachPutsBackWhatItsScopeFound) {
  ScopedFaultNotes no_notes_of_other_tests;  // the probe below plays the notes back
  Pipe pipe;
  const int fd = pipe.write;
  const int both = O_NONBLOCK | O_APPEND;
  auto notes_with = [fd](int flags) {
    auto notes = std::make_shared<ScopedFaultNotes>();
    NoteFlagsForFault(fd, flags);
    return std::shared_ptr<void>(notes);
  };
  // Notes are seen only by their effect: both flags are set, then the notes are played back. A
  // note of O_NONBLOCK alone clears O_APPEND, while no note leaves both.
  auto notes_in_force = [fd, both] {
    ::fcntl(fd, F_SETFL, both);
    PutBackNotedState();
    // The mask drops the access mode, which F_GETFL also reports.
    return std::to_string(::fcntl(fd, F_GETFL) & both);
  };
  const std::vector<RestorerRow> rows = {
      SeamRow<ScopedErrorReportSink, ErrorReportSink, SetErrorReportSink>(
          "error report sink", {SinkA, nullptr}, {SinkB, nullptr}),
      SeamRow<ScopedLocalNoticeSink, LocalNoticeSink, SetLocalNoticeSink>(
          "local notice sink", {SinkA, nullptr}, {SinkB, nullptr}),
      SeamRow<ScopedGuardWait, GuardWait, SetGuardWait>("guard wait", {WaitA, nullptr},
                                                        {WaitB, nullptr}),
      SeamRow<ScopedGuardClock, GuardClock, SetGuardClock>("guard clock", ClockA, ClockB),
      {"file-call table", [] { return TableWith(OpenA, FsyncA); },
       [] { return TableWith(OpenB, nullptr); }, TableInForce},
      {"fault notes", [&] { return notes_with(O_NONBLOCK); }, [&] { return notes_with(O_APPEND); },
       notes_in_force},
      {"guard steps", [] { return StepsFrom(1000); }, [] { return StepsFrom(2000); },
       StepsInForce},
      {"file-call faults", [] { return FaultsWith(EIO); }, [] { return FaultsWith(ESTALE); },
       LookInForce},
      {"file-call log",
       [] {
         auto table = std::make_shared<ScopedFileSyscalls>();
         // This marks the outer table, so the log's end must bring AccessA back.
         Sys().access = AccessA;
         return std::shared_ptr<void>(table);
       },
       [] { return std::make_shared<ScopedSyscallLog>(); }, TableInForce},
      {"umask", [] { return std::make_shared<ScopedUmask>(0267); },
       [] { return std::make_shared<ScopedUmask>(0207); }, UmaskInForce},
      {"signal handler", [] { return std::make_shared<ScopedSignalHandler>(SIGURG, SIG_IGN); },
       [] { return std::make_shared<ScopedSignalHandler>(SIGURG, HandlerA); },
       UrgentSignalHandlerInForce},
  };
  for (const RestorerRow& row : rows) ExpectPutsBack(row);
}

// The exit chain's handlers can only be seen by running them: an inner chain's end drops
// its handlers unrun and the outer chain runs as it stood.
TEST(ScopedRestorers, TheExitChainComesBackAsItStood) {
  // Declared before the chain, because the handlers hold a reference to it.
  std::string ran;
  ScopedExitChain outer;
  InstallExitHandler([&] { ran += "outer;"; });
  {
    ScopedExitChain inner;
    InstallExitHandler([&] { ran += "inner;"; });
  }
  try {
    // Inside the try, so unwinding ends this chain before the catch and its handler goes unrun.
    ScopedExitChain inner;
    InstallExitHandler([&] { ran += "inner;"; });
    EndModule(3);
  } catch (const ModuleEnd&) {
  }
  // Only the outer handler may run here, and once; a surviving inner one would add its own text to
  // ran.
  EXPECT_EQ(RunWithExitChain([] { EndModule(4); }), 4);
  EXPECT_EQ(ran, "outer;");
  {
    ScopedExitChain inner;
    EXPECT_EQ(ExitCodeSoFar(), 0) << "an inner chain starts afresh";
  }
  EXPECT_EQ(ExitCodeSoFar(), 4) << "and the outer one's code comes back";
}

}  // namespace
