#include "hostio/visit_register.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/file_syscalls.h"
#include "tests/support/in_child.h"
#include "tests/support/game_dir.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_faults.h"

namespace {

constexpr Date k7March1995{1995, 3, 7};
constexpr Date k8March1995{1995, 3, 8};

std::vector<std::string> g_reports;
void RecordReport(void*, const std::string& text) { g_reports.push_back(text); }

// Sets the file's last change to noon of a local date.
void ChangedOn(const char* name, Date date) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name, times, 0), 0);
}

void WrittenAt(const char* name, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name, times, 0), 0);
}

time_t LocalMidnightOf(Date date) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// A file server whose clock differs from this machine's by this much stamps every file
// it makes: here, the locks, whose mtime fstat reports after the create.
time_t g_server_clock_offset = 0;

int FstatWithServerClock(int fd, struct stat* st) {
  int result = RealFileSyscalls().fstat(fd, st);
  char path[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  if (result == 0 && n > 4 && std::string(path, n).ends_with(".DAX")) {
    st->st_mtim.tv_sec += g_server_clock_offset;
  }
  return result;
}

void ServerStampsLocks() { Sys().fstat = FstatWithServerClock; }

class VisitRegisterTest : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    g_reports.clear();
  }
  ScopedGuardSteps steps_;
  ScopedErrorReportSink reports_{{RecordReport, nullptr}};
  // Every entry of the directory: no lock and no temporary file may stay behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(".");
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Register() const { return dir_.Read("KELVARN.DAT"); }

};

TEST_F(VisitRegisterTest, KeyIsTheSumOfTheDate) {
  EXPECT_EQ(DateKeyOf(k7March1995), 2005);
  EXPECT_EQ(DateKeyOf(Date{1995, 1, 2}), DateKeyOf(Date{1995, 2, 1}));
  Date today = Today();
  EXPECT_GE(today.year, 2024);
  EXPECT_TRUE(today.month >= 1 && today.month <= 12);
  EXPECT_TRUE(today.day >= 1 && today.day <= 31);
}

TEST_F(VisitRegisterTest, FirstVisitEverCreatesTheRegister) {
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 5, k7March1995));
  EXPECT_TRUE(reg.is_loaded);
  EXPECT_EQ(reg.DateKey, 2005);
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "nothing is written at start-up";
  MarkVisited(reg, 5, k7March1995);
  EXPECT_EQ(Register(), RegisterBytes(2005, {5}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
}

TEST_F(VisitRegisterTest, NewDayClearsTheFlagsInMemoryOnly) {
  const std::string yesterday = RegisterBytes(DateKeyOf(k7March1995), {5, 9, 149});
  dir_.Write("KELVARN.DAT", yesterday);
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 5, k8March1995));
  EXPECT_EQ(Register(), yesterday);
  MarkVisited(reg, 5, k8March1995);
  EXPECT_EQ(Register(), RegisterBytes(2006, {5}));
}

// 2 January and 1 February share a key; the register's last change tells them apart:
// a register holding today's key is an old day only when it is more than two days older
// than the lock this run has just made beside it.
TEST_F(VisitRegisterTest, SameKeyOnAnotherDateIsANewDayByTheLastChange) {
  constexpr Date k2January{1995, 1, 2}, k1February{1995, 2, 1};
  constexpr time_t kHour = 3600, kDay = 24 * kHour;
  struct Case {
    const char* id;
    time_t age;  // how long before now the register was last written
    bool refused;
  } cases[] = {
      {"written 30 days ago: a new day", 30 * kDay, false},
      {"written two days and an hour ago: a new day", 2 * kDay + kHour, false},
      {"written a day and 23 hours ago: the same day", kDay + 23 * kHour, true},
      {"written a minute ago: the same day", 60, true},
      {"written in the future (a fast server clock): changes nothing", -kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dir_.Write("KELVARN.DAT", RegisterBytes(DateKeyOf(k2January), {3, 8}));
    WrittenAt("KELVARN.DAT", std::time(nullptr) - c.age);
    VisitRegister reg;
    EXPECT_EQ(VisitedToday(reg, 3, k1February), c.refused);
    WrittenAt("KELVARN.DAT", std::time(nullptr) - c.age);
    MarkVisited(reg, 3, k1February);
    // An old day's marks never come back through the mark.
    EXPECT_EQ(Register(), RegisterBytes(DateKeyOf(k1February), c.refused ? std::vector{3, 8}
                                                                         : std::vector{3}));
  }
}

// The register's age is judged on the file server's clock, which stamps both it and the
// lock: a server a minute slow (or half a day) just after midnight stamps the register,
// written a moment ago, with yesterday's date, and that must not start a new day that
// wipes the day's marks and lets the players in again. Here the server's clock is slow
// by what puts "a moment ago" just before this machine's last midnight.
TEST_F(VisitRegisterTest, SlowServerClockJustAfterMidnightChangesNoDay) {
  const Date today = Today();
  const time_t midnight = LocalMidnightOf(today);
  g_server_clock_offset = midnight - 30 - std::time(nullptr);  // the server's "now"
  ServerStampsLocks();
  for (const char* at : {"the start", "the mark"}) {
    SCOPED_TRACE(at);
    const bool at_start = std::string(at) == "the start";
    dir_.Write("KELVARN.DAT", RegisterBytes(DateKeyOf(today), {1, 7}));
    // Written by another node a second ago, by the server's clock.
    WrittenAt("KELVARN.DAT", std::time(nullptr) + g_server_clock_offset - 1);
    VisitRegister reg;
    if (at_start) {
      EXPECT_TRUE(VisitedToday(reg, 7, today)) << "player 7 was in today already";
    } else {
      dir_.Write("KELVARN.DAT", RegisterBytes(DateKeyOf(today), {1}));
      EXPECT_FALSE(VisitedToday(reg, 7, today));
      dir_.Write("KELVARN.DAT", RegisterBytes(DateKeyOf(today), {1, 9}));
      WrittenAt("KELVARN.DAT", std::time(nullptr) + g_server_clock_offset - 1);
    }
    MarkVisited(reg, 7, today);
    EXPECT_EQ(Register(), RegisterBytes(DateKeyOf(today), at_start ? std::vector{1, 7}
                                                                   : std::vector{1, 7, 9}))
        << "the day's other marks are kept";
  }
}

// A register linked onto another file system has no lock beside it to read the server's
// clock from: it is judged on this machine's clock, whatever the game directory's server
// says.
TEST_F(VisitRegisterTest, RegisterOnAnotherFileSystemIsJudgedOnThisMachinesClock) {
  struct stat here, shm;
  if (::stat(".", &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on another file system";
  }
  const std::string elsewhere = "/dev/shm/kelvarn-register-" + std::to_string(::getpid());
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{elsewhere};
  ASSERT_EQ(::symlink(elsewhere.c_str(), "KELVARN.DAT"), 0);
  constexpr Date k2January{1995, 1, 2}, k1February{1995, 2, 1};
  constexpr time_t kDay = 24 * 3600;
  // The game directory's server runs ten days fast: judged on its clock, every register
  // elsewhere would look old.
  g_server_clock_offset = 10 * kDay;
  ServerStampsLocks();
  struct Case {
    time_t age;
    bool refused;
  } cases[] = {{kDay, true}, {3 * kDay, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    std::ofstream(elsewhere, std::ios::binary) << RegisterBytes(DateKeyOf(k2January), {4});
    WrittenAt(elsewhere.c_str(), std::time(nullptr) - c.age);
    VisitRegister reg;
    EXPECT_EQ(VisitedToday(reg, 4, k1February), c.refused);
  }
}

TEST_F(VisitRegisterTest, RefusedPlayerIsMarkedAgainWithoutChange) {
  const std::string today = RegisterBytes(2005, {0, 7, 149});
  dir_.Write("KELVARN.DAT", today);
  for (int n : {0, 7, 149}) {
    VisitRegister reg;
    EXPECT_TRUE(VisitedToday(reg, static_cast<int16_t>(n), k7March1995));
    MarkVisited(reg, static_cast<int16_t>(n), k7March1995);
    EXPECT_EQ(Register(), today);
  }
}

TEST_F(VisitRegisterTest, LongerFileIsReadForItsFirst152BytesAndWrittenBackAt152) {
  std::string longer = RegisterBytes(2005, {8}) + std::string(48, '\1');
  dir_.Write("KELVARN.DAT", longer);
  VisitRegister reg;
  EXPECT_TRUE(VisitedToday(reg, 8, k7March1995));
  EXPECT_FALSE(VisitedToday(reg, 9, k7March1995));
  MarkVisited(reg, 9, k7March1995);
  EXPECT_EQ(Register(), RegisterBytes(2005, {8, 9}));
}

TEST_F(VisitRegisterTest, ShorterFileEndsWith100AndIsLeftAsItIs) {
  const std::string full = RegisterBytes(2005, {1, 2, 3});
  for (size_t length = 0; length < kRegisterSize; ++length) {
    SCOPED_TRACE(length);
    dir_.Write("KELVARN.DAT", full.substr(0, length));
    VisitRegister reg;
    EXPECT_EQ(EndCode([&] { VisitedToday(reg, 1, k7March1995); }), 100);
    EXPECT_FALSE(reg.is_loaded);
    MarkVisited(reg, 1, k7March1995);  // the exit handler's mark: never loaded, so no write
    EXPECT_EQ(Register(), full.substr(0, length));
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
}

TEST_F(VisitRegisterTest, RecordNumberWithoutAFlagSeesTheLockedDoorAndIsNeverWritten) {
  for (int16_t n : {-32768, -1, 150, 151, 32767}) {
    SCOPED_TRACE(n);
    ::unlink("KELVARN.DAT");
    VisitRegister reg;
    EXPECT_TRUE(VisitedToday(reg, n, k7March1995));
    MarkVisited(reg, n, k7March1995);
    EXPECT_FALSE(dir_.Exists("KELVARN.DAT"));

    const std::string file = RegisterBytes(2005, {});
    dir_.Write("KELVARN.DAT", file);
    VisitRegister other;
    EXPECT_FALSE(VisitedToday(other, 0, k7March1995));
    EXPECT_TRUE(VisitedToday(reg, n, k7March1995));
    MarkVisited(other, n, k7March1995);  // a loaded register, a number without a flag
    EXPECT_EQ(Register(), file);
  }
}

TEST_F(VisitRegisterTest, MarkKeepsWhatOtherNodesWroteMeanwhile) {
  struct Case {
    const char* id;
    std::string at_start;
    std::string meanwhile;  // what another node left in KELVARN.DAT during the visit
    Date marked_on;
    std::string expected;
  } cases[] = {
      {"same day: their marks are kept", RegisterBytes(2005, {1}), RegisterBytes(2005, {1, 9}),
       k7March1995, RegisterBytes(2005, {1, 9, 4})},
      {"first of the day, both", "", RegisterBytes(2005, {9}), k7March1995,
       RegisterBytes(2005, {9, 4})},
      {"they started the next day past midnight", RegisterBytes(2005, {1}),
       RegisterBytes(2006, {9}), k8March1995, RegisterBytes(2006, {9, 4})},
      {"an old day on disk: the copy in memory is the base", RegisterBytes(2004, {1, 2}),
       RegisterBytes(2003, {9}), k7March1995, RegisterBytes(2005, {4})},
      {"deleted meanwhile", RegisterBytes(2005, {1}), "", k7March1995,
       RegisterBytes(2005, {1, 4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::unlink("KELVARN.DAT");
    if (!c.at_start.empty()) dir_.Write("KELVARN.DAT", c.at_start);
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 4, k7March1995));
    ::unlink("KELVARN.DAT");
    if (!c.meanwhile.empty()) dir_.Write("KELVARN.DAT", c.meanwhile);
    MarkVisited(reg, 4, c.marked_on);
    EXPECT_EQ(Register(), c.expected);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
}

TEST_F(VisitRegisterTest, RegisterFoundWhateverItsCase) {
  dir_.Write("kelvarn.dat", RegisterBytes(2005, {6}));
  VisitRegister reg;
  EXPECT_TRUE(VisitedToday(reg, 6, k7March1995));
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  MarkVisited(reg, 2, k7March1995);
  EXPECT_EQ(Entries(), std::vector<std::string>{"kelvarn.dat"});
  EXPECT_EQ(dir_.Read("kelvarn.dat"), RegisterBytes(2005, {2, 6}));
}

TEST_F(VisitRegisterTest, FailedMarkLeavesTheRegisterWholeAndNothingBehind) {
  struct Case {
    const char* id;
    std::function<void()> meanwhile;
    int code;
  } cases[] = {
      {"read-only", [] { ::chmod("KELVARN.DAT", 0444); }, 5},
      {"became a directory", [] { ::unlink("KELVARN.DAT"); ::mkdir("KELVARN.DAT", 0755); }, 5},
      {"truncated", [] { ::truncate("KELVARN.DAT", 40); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::rmdir("KELVARN.DAT");
    ::chmod("KELVARN.DAT", 0644);
    dir_.Write("KELVARN.DAT", RegisterBytes(2005, {1}));
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
    c.meanwhile();
    std::string before = Register();
    EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), c.code);
    EXPECT_EQ(Register(), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
}

TEST_F(VisitRegisterTest, WriteThatFailsEndsWith101) {
  const std::string file = RegisterBytes(2005, {1});
  dir_.Write("KELVARN.DAT", file);
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  EXPECT_EQ(EndCodeWithNoRoomToWrite([&] { MarkVisited(reg, 2, k7March1995); }), 101);
  EXPECT_EQ(Register(), file);
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
}

TEST_F(VisitRegisterTest, RegisterThatCannotBeWrittenEndsWith5AtStartUp) {
  // A lock that can never be taken, with or without a register: nobody is let in.
  ASSERT_EQ(::mkdir("KELVARN.DAX", 0755), 0);
  for (bool with_register : {false, true}) {
    SCOPED_TRACE(with_register);
    if (with_register) dir_.Write("KELVARN.DAT", RegisterBytes(2005, {}));
    VisitRegister reg;
    EXPECT_EQ(EndCode([&] { VisitedToday(reg, 0, k7March1995); }), 5);
    EXPECT_FALSE(reg.is_loaded);
  }
  ::rmdir("KELVARN.DAX");
  ::unlink("KELVARN.DAT");

  ASSERT_EQ(::mkdir("KELVARN.DAT", 0755), 0);
  VisitRegister reg;
  EXPECT_EQ(EndCode([&] { VisitedToday(reg, 0, k7March1995); }), 5);
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  ::rmdir("KELVARN.DAT");

  // Read-only: the mark could never be written, so the player is not let in for nothing.
  const std::string file = RegisterBytes(2005, {});
  dir_.Write("KELVARN.DAT", file);
  ASSERT_EQ(::chmod("KELVARN.DAT", 0444), 0);
  EXPECT_EQ(EndCode([&] { VisitedToday(reg, 0, k7March1995); }), 5);
  EXPECT_FALSE(reg.is_loaded);
  EXPECT_EQ(Register(), file);
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
}

// A full disk refuses only writes that need new space. The mark is written in place,
// so the once-a-day rule holds however full the disk is.
TEST_F(VisitRegisterTest, FullDiskStillKeepsTheOnceADayRule) {
  ScopedSyscallFaults faults;
  dir_.Write("KELVARN.DAT", RegisterBytes(DateKeyOf(k7March1995), {1}));
  ChangedOn("KELVARN.DAT", k7March1995);
  MakeDiskFull();
  int wins = 0;
  for (int visit = 0; visit < 6; ++visit) {
    VisitRegister reg;
    if (!VisitedToday(reg, 5, k8March1995)) ++wins;
    MarkVisited(reg, 5, k8March1995);
  }
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(Register(), RegisterBytes(DateKeyOf(k8March1995), {5}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(VisitRegisterTest, FailedWriteOfTheRegisterPutsBackWhatItOverwrote) {
  const std::string file = RegisterBytes(2005, {1}) + "tail";
  struct Case {
    const char* id;
    std::function<void()> fault;
    int code;
  } cases[] = {
      {"disk full", [] { FailNthCall(FaultedCall::kPwrite, 1, ENOSPC); }, 101},
      {"short write", [] { FailNthCall(FaultedCall::kPwrite, 1, 0, 3); }, 101},
      {"I/O error", [] { FailNthCall(FaultedCall::kPwrite, 1, EIO); }, 101},
      {"the cut after it fails", [] { FailNthCall(FaultedCall::kFtruncate, 1, EIO); }, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScopedSyscallFaults faults;
    dir_.Write("KELVARN.DAT", file);
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
    c.fault();
    EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), c.code);
    EXPECT_EQ(Register(), file);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
  dir_.Write("KELVARN.DAT", RegisterBytes(2005, {1}));
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  // A real file-size limit inside the register.
  EXPECT_EQ(EndCodeWithFileSizeLimit(100, [&] { MarkVisited(reg, 2, k7March1995); }), 101);
  EXPECT_EQ(Register(), RegisterBytes(2005, {1}));
}

TEST_F(VisitRegisterTest, NewRegisterThatCannotBeWrittenIsRemovedAgain) {
  ScopedSyscallFaults faults;
  for (int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    ScopedSyscallFaults faults;
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
    FailNthCall(FaultedCall::kWrite, 1, error);
    EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), 101);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  MakeDiskFull();
  EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), 101);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// Files named after a process id (left by older builds, or planted) are nothing to the
// register: never written, never deleted.
TEST_F(VisitRegisterTest, NamesOfOtherFilesAreLeftAlone) {
  const std::string planted = "KELVARN.DAT." + std::to_string(::getpid());
  dir_.Write(planted, "someone else's");
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  MarkVisited(reg, 2, k7March1995);
  EXPECT_EQ(dir_.Read(planted), "someone else's");
  EXPECT_EQ(Register(), RegisterBytes(2005, {2}));
}

// The same on a real filesystem with no space left.
TEST_F(VisitRegisterTest, FullTmpfsStillKeepsTheOnceADayRule) {
  ASSERT_EQ(::mkdir("small", 0755), 0);
  if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); the injected full disk covers the same rule";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir_.File("small")};
  ASSERT_EQ(::chdir("small"), 0);
  VisitRegister first;
  EXPECT_FALSE(VisitedToday(first, 0, Today()));
  MarkVisited(first, 0, Today());
  // Fill every page that is left.
  int fill = ::open("filler", O_WRONLY | O_CREAT, 0644);
  std::string block(4096, 'f');
  while (::write(fill, block.data(), block.size()) > 0) {
  }
  ::close(fill);
  int wins = 0;
  for (int visit = 0; visit < 6; ++visit) {
    VisitRegister reg;
    if (!VisitedToday(reg, 5, Today())) ++wins;
    EXPECT_EQ(EndCode([&] { MarkVisited(reg, 5, Today()); }), -1);
  }
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(ReadWholeFile("KELVARN.DAT").size(), kRegisterSize);
  ASSERT_EQ(::chdir(".."), 0);
}

// A sysop may link KELVARN.DAT to a place elsewhere before the first visit, to a file
// not made yet: that is an absent register, made at the link's target (by a chain of
// links, relative or not), and the link stays a link.
TEST_F(VisitRegisterTest, LinkToARegisterNotMadeYetIsMadeAtItsTarget) {
  ScratchDir elsewhere;
  struct Case {
    const char* id;
    std::string link_to;
    std::string made_at;
  } cases[] = {
      {"absolute", elsewhere.File("reg.dat"), elsewhere.File("reg.dat")},
      {"relative", "keep/reg.dat", dir_.File("keep/reg.dat")},
      {"a chain", "second", elsewhere.File("chained.dat")},
  };
  ASSERT_EQ(::mkdir("keep", 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.File("chained.dat").c_str(), "second"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::unlink("KELVARN.DAT");
    ASSERT_EQ(::symlink(c.link_to.c_str(), "KELVARN.DAT"), 0);
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 5, k7March1995));
    MarkVisited(reg, 5, k7March1995);
    struct stat st;
    ASSERT_EQ(::lstat("KELVARN.DAT", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream made(c.made_at, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, RegisterBytes(2005, {5}));
    EXPECT_TRUE(VisitedToday(reg, 5, k7March1995)) << "the next visit finds the mark";
  }
  EXPECT_TRUE(g_reports.empty());
}

// ... and one whose target directory is missing or not writable (a share not mounted)
// stops the run at the start, before the visit, with the error a create there gives.
TEST_F(VisitRegisterTest, LinkToARegisterThatCannotBeMadeStopsTheStart) {
  ASSERT_EQ(::symlink(dir_.File("unmounted/share/KELVARN.DAT").c_str(), "KELVARN.DAT"), 0);
  VisitRegister reg;
  EXPECT_EQ(EndCode([&] { VisitedToday(reg, 5, k7March1995); }), 2);
  EXPECT_FALSE(reg.is_loaded);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Error 2 creating KELVARN.DAT (file not found)");
  EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"}) << "no lock left";

  // Not writable: for a user other than root, in a directory of mode 0555.
  ASSERT_EQ(::mkdir("readonly", 0555), 0);
  ::unlink("KELVARN.DAT");
  ASSERT_EQ(::symlink("readonly/KELVARN.DAT", "KELVARN.DAT"), 0);
  ASSERT_EQ(::chmod(".", 0777), 0);
  int code = InChild([&] {
    EXPECT_EQ(::setgid(65534), 0);
    EXPECT_EQ(::setuid(65534), 0);
    VisitRegister other;
    return EndCode([&] { VisitedToday(other, 5, k7March1995); });
  });
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(dir_.Exists("readonly/KELVARN.DAT"));
}

// Only ENOENT means the register is absent. A look or a directory read that fails (EIO,
// ESTALE from a network share) must not let in a player already marked today, nor take
// the mark's base from nowhere: the start ends before the visit, the mark leaves the
// register as it was.
TEST_F(VisitRegisterTest, FailedLookIsNoAbsentRegister) {
  ScopedSyscallFaults faults;
  struct Case {
    const char* id;
    std::function<void()> fault;
    int code;
  } cases[] = {
      {"EIO", [] { FailLooksAt("KELVARN.DAT", EIO); }, 5},
      {"ESTALE", [] { FailLooksAt("KELVARN.DAT", ESTALE); }, 5},
      {"ENOTDIR", [] { FailLooksAt("KELVARN.DAT", ENOTDIR); }, 3},
      {"EINTR, once", [] { FailLooksAt("KELVARN.DAT", EINTR, 1); }, -1},
  };
  const std::string today = RegisterBytes(2005, {6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dir_.Write("KELVARN.DAT", today);
    VisitRegister reg;
    {
      ScopedSyscallFaults faults;
      c.fault();
      int code = EndCode([&] { EXPECT_TRUE(VisitedToday(reg, 6, k7March1995)); });
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(reg.is_loaded, c.code == -1);
    }

    VisitRegister other;
    EXPECT_FALSE(VisitedToday(other, 2, k7March1995));
    {
      ScopedSyscallFaults faults;
      c.fault();
      EXPECT_EQ(EndCode([&] { MarkVisited(other, 2, k7March1995); }), c.code);
    }
    EXPECT_EQ(Register(), c.code == -1 ? RegisterBytes(2005, {2, 6}) : today);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
  // A directory read that fails while the register is looked for by another spelling.
  ::unlink("KELVARN.DAT");
  dir_.Write("kelvarn.dat", today);
  FailDirectoryReads(EIO);
  VisitRegister reg;
  EXPECT_EQ(EndCode([&] { VisitedToday(reg, 6, k7March1995); }), 5);
  EXPECT_FALSE(reg.is_loaded);
}

// A write of the register that the server carried out but answered with EIO, and a
// close after the write that fails: the register's old bytes go back, so a report of a
// failed mark means no mark; " (not undone)" when putting them back fails too.
TEST_F(VisitRegisterTest, WriteTheServerMadeButAnsweredWithAnErrorIsPutBack) {
  ScopedSyscallFaults faults;
  // From the fault's planning: the lock's open and close come first, then the register's.
  struct Case {
    const char* id;
    std::function<void()> fault;
    const char* report;
  } cases[] = {
      {"EIO for a write the server made",
       [] { FailNthCallAfterDoingIt(FaultedCall::kPwrite, 1, EIO); },
       "Error 101 writing KELVARN.DAT (disk write error)"},
      {"the close after the write fails",
       [] { FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO); },
       "Error 101 closing KELVARN.DAT (disk write error)"},
      {"the close fails, then the put-back's write",
       [] {
         FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO);
         FailNthCall(FaultedCall::kPwrite, 2, EIO);
       },
       "Error 101 closing KELVARN.DAT (disk write error) (not undone)"},
  };
  const std::string file = RegisterBytes(2005, {1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    g_reports.clear();
    dir_.Write("KELVARN.DAT", file);
    VisitRegister reg;
    EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
    {
      ScopedSyscallFaults faults;
      c.fault();
      EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), 101);
    }
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], c.report);
    if (std::string(c.report).find("not undone") == std::string::npos) {
      EXPECT_EQ(Register(), file);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"KELVARN.DAT"});
  }
  // A register this run creates and whose close fails is removed again.
  ::unlink("KELVARN.DAT");
  VisitRegister reg;
  EXPECT_FALSE(VisitedToday(reg, 2, k7March1995));
  {
    ScopedSyscallFaults faults;
    FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO);
    EXPECT_EQ(EndCode([&] { MarkVisited(reg, 2, k7March1995); }), 101);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

}  // namespace
