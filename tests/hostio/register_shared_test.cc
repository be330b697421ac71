// The register on a directory that machines share: days that the machines see apart, and
// answers of a file server that did more than it said.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hostio/dos_error.h"
#include "hostio/file_syscalls.h"
#include "hostio/visit_register.h"
#include "tests/support/game_dir.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_faults.h"

namespace {

constexpr Date k7March1995{1995, 3, 7};

void IgnoreReport(void*, const std::string&) {}

class RegisterSharedTest : public InScratchDir {
 protected:
  ScopedGuardSteps steps_;
  ScopedErrorReportSink reports_{{IgnoreReport, nullptr}};
  std::string Register() const { return dir_.Read("KELVARN.DAT"); }
};

// A run that began on 7 March marks while another machine's register says another day.
// The two days after the run's are later days and are kept as they are; any other key is
// an old day, which the run's own day replaces, and so is a later day's key on a register
// too old to hold it (the same sum a month before). The run's own day is the day its
// visit began, whatever the date when it marks: a visit that marks two days on still
// writes its first day's copy, and so must keep the day between.
TEST_F(RegisterSharedTest, MarkNeverReplacesTheRegisterOfALaterDay) {
  struct Case {
    const char* id;
    Date on_disk;
    time_t age_s;
    bool kept;
    Date marks_on = k7March1995;
  } cases[] = {
      {"the next day", {1995, 3, 8}, 0, true},
      {"the day after that", {1995, 3, 9}, 0, true},
      {"three days on", {1995, 3, 10}, 0, false},
      {"the day before", {1995, 3, 6}, 0, false},
      {"the next day's key, a month old", {1995, 3, 8}, 30 * 24 * 3600, false},
      {"the next day, marked the day after it", {1995, 3, 8}, 0, true, {1995, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::unlink("KELVARN.DAT");
    VisitRegister reg;
    ASSERT_FALSE(VisitedToday(reg, 4, k7March1995));
    const std::string other = RegisterBytes(DateKeyOf(c.on_disk), {9});
    dir_.Write("KELVARN.DAT", other);
    time_t when = ::time(nullptr) - c.age_s;
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "KELVARN.DAT", times, 0), 0);
    MarkVisited(reg, 4, c.marks_on);
    EXPECT_EQ(Register(), c.kept ? other : RegisterBytes(DateKeyOf(k7March1995), {4}));
  }
}

// A month end: the next day's key is not the day's key plus one.
TEST_F(RegisterSharedTest, TheNextDayAcrossAMonthEndIsALaterDay) {
  const Date last_of_march{1995, 3, 31};
  VisitRegister reg;
  ASSERT_FALSE(VisitedToday(reg, 4, last_of_march));
  const std::string april = RegisterBytes(DateKeyOf(Date{1995, 4, 1}), {9});
  dir_.Write("KELVARN.DAT", april);
  MarkVisited(reg, 4, last_of_march);
  EXPECT_EQ(Register(), april);
}

// A file server that carries out the register's exclusive create and answers it with an
// error (a soft mount timing out, a create sent again and answered EEXIST).
int g_create_answer = 0;
int OpenMadeButAnsweredWithError(const char* path, int flags, mode_t mode) {
  int fd = RealFileSyscalls().open(path, flags, mode);
  if (fd < 0 || !(flags & O_EXCL) || std::string(path) != "KELVARN.DAT") return fd;
  RealFileSyscalls().close(fd);
  errno = g_create_answer;
  return -1;
}

// The server made the register and then answered the create with an error: the run
// reports the error, and no empty register is left to stop every later visit.
TEST_F(RegisterSharedTest, RegisterMadeThoughTheCreateFailedIsRemoved) {
  for (int error : {EIO, ETIMEDOUT, EEXIST}) {
    SCOPED_TRACE(error);
    VisitRegister reg;
    ASSERT_FALSE(VisitedToday(reg, 4, k7March1995));
    g_create_answer = error;
    {
      ScopedFileSyscalls answers;
      Sys().open = OpenMadeButAnsweredWithError;
      EXPECT_NE(EndCode([&] { MarkVisited(reg, 4, k7March1995); }), -1);
    }
    EXPECT_FALSE(dir_.Exists("KELVARN.DAT"));
    VisitRegister next;
    EXPECT_FALSE(VisitedToday(next, 4, k7March1995));
    MarkVisited(next, 4, k7March1995);
    EXPECT_EQ(Register(), RegisterBytes(DateKeyOf(k7March1995), {4}));
    ::unlink("KELVARN.DAT");
  }
}

int g_interrupted_stats = 0;
int StatInterruptedOnce(const char* path, struct stat* st) {
  if (g_interrupted_stats++ == 0) {
    errno = EINTR;
    return -1;
  }
  return RealFileSyscalls().stat(path, st);
}

// A look through a KELVARN.DAT link that a signal cuts short is asked again (a share
// answers EINTR), never taken for a failure.
TEST_F(RegisterSharedTest, InterruptedLookThroughTheLinkIsAskedAgain) {
  dir_.Write("elsewhere.dat", RegisterBytes(DateKeyOf(k7March1995), {9}));
  ASSERT_EQ(::symlink("elsewhere.dat", "KELVARN.DAT"), 0);
  g_interrupted_stats = 0;
  Sys().stat = StatInterruptedOnce;
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 4, k7March1995));
  EXPECT_TRUE(VisitedToday(reg, 9, k7March1995));
  EXPECT_GE(g_interrupted_stats, 2);
}

}  // namespace
