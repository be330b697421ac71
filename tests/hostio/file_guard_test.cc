#include "hostio/file_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/file_syscalls.h"
#include "hostio/local_notice.h"
#include "tests/support/in_child.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_faults.h"

namespace {

std::vector<std::string> g_notices;
std::vector<std::string> g_reports;

void RecordNotice(void*, const std::string& line) { g_notices.push_back(line); }
void RecordReport(void*, const std::string& text) { g_reports.push_back(text); }

ino_t InodeOf(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another node's lock appears in place of whatever stands there, as a new file.
void OtherNodeTakes(const std::string& lock) {
  std::string fresh = lock + ".new";
  ::close(::open(fresh.c_str(), O_CREAT | O_WRONLY, 0644));
  ::rename(fresh.c_str(), lock.c_str());
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds)) ++count;
    ::closedir(fds);
  }
  return count;
}

void MakeFile(const std::string& name, const std::string& bytes = "") {
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class FileGuardTest : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    g_notices.clear();
    g_reports.clear();
  }
  ScopedGuardSteps steps_;
  ScopedLocalNoticeSink notices_{{RecordNotice, nullptr}};
  ScopedErrorReportSink reports_{{RecordReport, nullptr}};
  ScopedExitChain exit_chain_;
};

TEST_F(FileGuardTest, LockNameReplacesTheLastCharacter) {
  EXPECT_EQ(LockName("player.dat"), "player.daX");
  EXPECT_EQ(LockName("KELVARN.DAT"), "KELVARN.DAX");
  EXPECT_EQ(LockName("a"), "X");
}

TEST_F(FileGuardTest, FreeLockIsTakenAtOnceAndReleased) {
  MakeFile("player.dat", "x");
  AcquireGuard("player.dat", true);
  EXPECT_EQ(g_guard_steps.waits, 0);
  EXPECT_TRUE(dir_.Exists("player.daX"));
  EXPECT_EQ(dir_.Read("player.daX"), "");
  ReleaseGuard("player.dat");
  EXPECT_FALSE(dir_.Exists("player.daX"));
  ReleaseGuard("player.dat");  // already gone: nothing happens
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileGuardTest, MissingRequiredFileEndsWithNoticeAndErrorLog) {
  MakeFile("error.log", "an older and much longer log line\r\nand another\r\n");
  EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), 0);
  EXPECT_EQ(g_notices, std::vector<std::string>{"player.dat does not exist!"});
  EXPECT_EQ(dir_.Read("error.log"), "player.dat Did Not Exist!\r\n");
  EXPECT_FALSE(dir_.Exists("player.daX"));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileGuardTest, MissingRequiredFileInsideTheExitHandlerLetsTheChainGoOn) {
  bool earlier_ran = false, rest_of_handler_ran = false;
  InstallExitHandler([&] { earlier_ran = true; });
  InstallExitHandler([&] {
    AcquireGuard("player.dat", true);
    rest_of_handler_ran = true;
  });
  int code = RunWithExitChain([] { EndModule(0); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(earlier_ran);
  EXPECT_FALSE(rest_of_handler_ran);
  EXPECT_EQ(dir_.Read("error.log"), "player.dat Did Not Exist!\r\n");
}

TEST_F(FileGuardTest, OptionalFileMissingTakesTheLockQuietly) {
  AcquireGuard("KELVARN.DAT", false);
  EXPECT_TRUE(g_notices.empty());
  EXPECT_FALSE(dir_.Exists("error.log"));
  EXPECT_TRUE(dir_.Exists("KELVARN.DAX"));
  ReleaseGuard("KELVARN.DAT");
  EXPECT_FALSE(dir_.Exists("KELVARN.DAX"));
}

TEST_F(FileGuardTest, WaitsForOtherNodesLocks) {
  // The others act after each 50 ms step; changed_at_ms is when the lock last changed
  // hands. Taken at the step after its release, or broken as stale about half a second
  // after that change.
  struct Case {
    const char* id;
    std::function<void(int)> other_node;  // what the others do after each wait
    int64_t changed_at_ms;
    int stale_breaks;
  } cases[] = {
      {"never goes away: stale", nullptr, 0, 1},
      {"released after three waits", [](int n) { if (n == 3) ::unlink("player.daX"); }, 150, 0},
      {"released and taken again at wait five: the time starts afresh",
       [](int n) { if (n == 5) OtherNodeTakes("player.daX"); }, 250, 1},
      {"taken again twice", [](int n) { if (n == 8 || n == 16) OtherNodeTakes("player.daX"); },
       800, 1},
  };
  MakeFile("player.dat", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MakeFile("player.daX");
    g_guard_steps.waits = 0;
    g_guard_steps.now_ms = 0;
    g_guard_steps.on_wait = c.other_node;
    ResetGuardStatistics();
    AcquireGuard("player.dat", true);
    if (c.stale_breaks > 0) {
      EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms - c.changed_at_ms));
    } else {
      EXPECT_EQ(g_guard_steps.now_ms, c.changed_at_ms) << "taken at the next look";
    }
    EXPECT_EQ(GuardStatistics().stale_breaks, c.stale_breaks);
    EXPECT_EQ(GuardStatistics().most_waits, g_guard_steps.waits);
    EXPECT_TRUE(dir_.Exists("player.daX"));
    ReleaseGuard("player.dat");  // deletes it: the lock standing now is this run's
    EXPECT_FALSE(dir_.Exists("player.daX"));
  }
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileGuardTest, LockThatNeverClearsEndsWithError33AfterTenSeconds) {
  MakeFile("player.dat", "x");
  MakeFile("player.daX");
  g_guard_steps.on_wait = [](int n) { if (n % 4 == 0) OtherNodeTakes("player.daX"); };
  EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), 33);
  EXPECT_TRUE(AfterTenSeconds(g_guard_steps.now_ms));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("33"), std::string::npos);
  EXPECT_NE(g_reports[0].find("player.dat"), std::string::npos);
  EXPECT_TRUE(dir_.Exists("player.daX")) << "the other node's lock is not ours to delete";
}

TEST_F(FileGuardTest, ReleaseLeavesALockThatIsNoLongerOurs) {
  MakeFile("player.dat", "x");
  AcquireGuard("player.dat", true);
  OtherNodeTakes("player.daX");  // ours was broken as stale and another node holds it now
  ino_t others = InodeOf("player.daX");
  ReleaseGuard("player.dat");
  EXPECT_EQ(InodeOf("player.daX"), others);

  ::unlink("player.daX");
  MakeFile("player.daX");  // a guard this run never took
  ReleaseGuard("player.dat");
  EXPECT_TRUE(dir_.Exists("player.daX"));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(FileGuardTest, NamesMatchWithoutRegardToCase) {
  MakeFile("PLAYER.DAT", "x");
  MakeFile("PLAYER.DAX");  // another node's lock, spelled the DOS way
  g_guard_steps.on_wait = [](int n) { if (n == 2) ::unlink("PLAYER.DAX"); };
  AcquireGuard("player.dat", true);
  EXPECT_EQ(g_guard_steps.waits, 2);
  EXPECT_TRUE(g_notices.empty());
  ReleaseGuard("player.dat");
  EXPECT_FALSE(dir_.Exists("player.daX"));
  EXPECT_FALSE(dir_.Exists("PLAYER.DAX"));
}

TEST_F(FileGuardTest, DirectoryWhereTheLockShouldBeEndsWithError5) {
  MakeFile("player.dat", "x");
  ASSERT_EQ(::mkdir("player.daX", 0755), 0);
  EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), 5);
  EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("player.daX"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat("player.daX", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(FileGuardTest, HoldDropsTheLockWhenAnEndUnwindsPastIt) {
  EXPECT_EQ(EndCode([] {
              GuardHold hold("KELVARN.DAT", false);
              FailDos(dos::kWriteFault, FileOp::Write, "KELVARN.DAT");
            }),
            101);
  EXPECT_FALSE(dir_.Exists("KELVARN.DAX"));
}

// The real 50 ms steps, with another process holding the lock for a while.
TEST_F(FileGuardTest, RealWaitsForAnotherProcess) {
  ScopedGuardWait real_wait({});
  ScopedGuardClock real_clock(nullptr);
  MakeFile("player.dat", "x");
  MakeFile("player.daX");
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::usleep(200 * 1000);
    ::unlink("player.daX");
    ::_exit(0);
  }
  ResetGuardStatistics();
  AcquireGuard("player.dat", true);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_GE(GuardStatistics().waits, 1);
  EXPECT_EQ(GuardStatistics().stale_breaks, 0);
  ReleaseGuard("player.dat");

  MakeFile("player.daX");  // left by a node that died
  AcquireGuard("player.dat", true);
  EXPECT_EQ(GuardStatistics().stale_breaks, 1);
  ReleaseGuard("player.dat");
  EXPECT_FALSE(dir_.Exists("player.daX"));
}

// Waits leave no descriptor behind but the one socket a run sends its hand-over notes
// from, made at its first guard and kept; the place in the line a wait takes is given
// up with it. A forked child makes its own. Later waits still end.
TEST_F(FileGuardTest, WaitsLeaveOnlyTheRunsOwnSocketBehind) {
  MakeFile("player.dat", "x");
  InChild([&] {
    g_guard_steps.on_wait = [](int n) { if (n % 2 == 0) ::unlink("player.daX"); };
    int at_start = OpenDescriptors();
    std::vector<int> after;
    for (int round = 0; round < 3; ++round) {
      MakeFile("player.daX");
      AcquireGuard("player.dat", true);
      ReleaseGuard("player.dat");
      after.push_back(OpenDescriptors() - at_start);
    }
    EXPECT_EQ(after, (std::vector<int>{1, 1, 1}))
        << "one descriptor more after the first wait, and no more after the next";
    EXPECT_EQ(g_guard_steps.waits, 6);
    return 0;
  });
}

// The stale rule and the bound are times on one lock file, however often the wait is
// woken early (by notes of hand-overs that others won, say).
TEST_F(FileGuardTest, StaleRuleCountsTimeNotWakeUps) {
  MakeFile("player.dat", "x");
  MakeFile("player.daX");
  g_guard_steps.woken_after_ms = 10;
  AcquireGuard("player.dat", true);
  EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms));
  EXPECT_GE(g_guard_steps.waits, 20) << "woken every 10 ms, never a step's 50";
  ReleaseGuard("player.dat");
}

// Some network filesystems answer an exclusive create of a name that exists with
// EACCES or EPERM: that is a lock someone holds, not a fault.
TEST_F(FileGuardTest, RefusedCreateOfALockThatExistsIsABusyLock) {
  ScopedSyscallFaults faults;
  MakeFile("player.dat", "x");
  for (int error : {EACCES, EPERM}) {
    SCOPED_TRACE(error);
    MakeFile("player.daX");
    g_guard_steps.waits = 0;
    g_guard_steps.on_wait = [](int n) { if (n == 2) ::unlink("player.daX"); };
    ScopedSyscallFaults faults;
    FailNthCall(FaultedCall::kOpen, 1, error);
    AcquireGuard("player.dat", true);
    EXPECT_EQ(g_guard_steps.waits, 2);
    ReleaseGuard("player.dat");
  }
  g_guard_steps.on_wait = nullptr;
  // Nothing there, and the directory refuses a create of any name: a real refusal.
  for (int n = 1; n <= 2; ++n) FailNthCall(FaultedCall::kOpen, n, EACCES);
  EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), 5);
  EXPECT_FALSE(dir_.Exists("player.daX"));
}

// A share answers the exclusive create of a lock with EACCES or EPERM (sshfs: also ENOENT)
// while the lock stands, and its holder may delete it before the look after the create.
// That is the lock changing hands, however often it comes: only a directory that refuses
// a create of another name too refuses creates.
struct RefusingShare {
  int error = 0;
  int lock_refusals = 0;          // creates of the lock refused, from the first
  bool refuses_others = false;    // creates of every other name refused
  std::vector<std::string> others;  // the other names it was asked to create
};
RefusingShare g_share;

int OpenOnRefusingShare(const char* path, int flags, mode_t mode) {
  bool creates = (flags & O_CREAT) != 0;
  if (creates && std::string(path) == "player.daX" && g_share.lock_refusals > 0) {
    --g_share.lock_refusals;
    errno = g_share.error;
    return -1;
  }
  if (creates && (flags & O_EXCL) && std::string(path) != "player.daX") {
    g_share.others.push_back(path);
    if (g_share.refuses_others) {
      errno = g_share.error;
      return -1;
    }
  }
  return RealFileSyscalls().open(path, flags, mode);
}

std::vector<std::string> EntriesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(".")) {
    while (dirent* e = ::readdir(dir)) {
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  return found;
}

TEST_F(FileGuardTest, RefusedCreateOfANameFoundAbsentIsALockChangingHands) {
  MakeFile("player.dat", "x");
  struct Case {
    int error;
    int refusals;         // creates of the lock refused in a row, each time found absent
    bool dir_refuses;     // the directory refuses a create of any other name too
    int code;             // -1: the guard is taken
  } cases[] = {
      {EPERM, 1, false, -1},  {EPERM, 3, false, -1},  {EPERM, 8, false, -1},
      {EACCES, 3, false, -1}, {ENOENT, 3, false, -1}, {EPERM, 1, true, 5},
      {EACCES, 1, true, 5},   {ENOENT, 1, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " x" + std::to_string(c.refusals) +
                 (c.dir_refuses ? ", the directory refuses" : ""));
    ScopedFileSyscalls table;
    g_share = RefusingShare{c.error, c.refusals, c.dir_refuses, {}};
    Sys().open = OpenOnRefusingShare;
    g_reports.clear();
    g_guard_steps.waits = 0;
    EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), c.code);
    EXPECT_EQ(g_guard_steps.waits, 0) << "tried again at once, not after a step";
    EXPECT_EQ(dir_.Exists("player.daX"), c.code == -1);
    EXPECT_EQ(g_reports.size(), c.code == -1 ? 0u : 1u);
    // One name of its own asked per refusal, in this directory, and none left behind.
    EXPECT_EQ(g_share.others.size(), c.dir_refuses ? 1u : static_cast<size_t>(c.refusals));
    for (const std::string& other : g_share.others) {
      EXPECT_EQ(other.find('/'), std::string::npos) << other;
    }
    EXPECT_TRUE(EntriesStartingWith(".kelvarn-probe").empty());
    if (c.code == -1) ReleaseGuard("player.dat");
  }
}

// Any other failure of a look, a create or a delete of a lock (an NFS soft mount timing
// out, a stale handle) is a failed file operation: error 5 (3 for ENOTDIR), never the
// 100 of a failed read, and never "absent".
TEST_F(FileGuardTest, LockOperationsThatFailAreFailedFileOperations) {
  ScopedSyscallFaults faults;
  MakeFile("player.dat", "x");
  struct Case {
    const char* id;
    std::function<void()> fault;
    bool lock_standing;  // another node's lock is there when the guard is asked for
    int code;
  } cases[] = {
      {"create: EIO", [] { FailNthCall(FaultedCall::kOpen, 1, EIO); }, false, 5},
      {"create: ESTALE", [] { FailNthCall(FaultedCall::kOpen, 1, ESTALE); }, false, 5},
      {"create: ENOTDIR", [] { FailNthCall(FaultedCall::kOpen, 1, ENOTDIR); }, false, 3},
      {"look while waiting: EIO", [] { FailLooksAt("player.daX", EIO); }, true, 5},
      {"look while waiting: ETIMEDOUT", [] { FailLooksAt("player.daX", ETIMEDOUT); }, true, 5},
      {"look while waiting: EINTR, once", [] { FailLooksAt("player.daX", EINTR, 1); }, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::unlink("player.daX");
    if (c.lock_standing) MakeFile("player.daX");
    g_reports.clear();
    {
      ScopedSyscallFaults faults;
      c.fault();
      EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), c.code);
    }
    if (c.code == -1) {
      ReleaseGuard("player.dat");
    } else {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0].find("Error " + std::to_string(c.code) + " "), 0u) << g_reports[0];
    }
  }
  // The release: a delete that fails with EIO.
  ::unlink("player.daX");
  g_reports.clear();
  AcquireGuard("player.dat", true);
  {
    ScopedFileSyscalls table;
    Sys().unlink = [](const char*) {
      errno = EIO;
      return -1;
    };
    EXPECT_EQ(EndCode([] { ReleaseGuard("player.dat"); }), 5);
  }
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Error 5 deleting player.daX (access denied)");
}

// A lock goes by presence and identity alone: one left read-only (made under a strict
// umask by an older run, or by hand) is still waited on, broken when stale and released
// by its owner; its mode is never changed.
TEST_F(FileGuardTest, ReadOnlyLockIsWaitedOnBrokenAndReleasedLikeAnyOther) {
  MakeFile("player.dat", "x");
  MakeFile("player.daX");
  ASSERT_EQ(::chmod("player.daX", 0400), 0);
  ResetGuardStatistics();
  AcquireGuard("player.dat", true);
  EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms));
  EXPECT_EQ(GuardStatistics().stale_breaks, 1);
  ReleaseGuard("player.dat");
  EXPECT_FALSE(dir_.Exists("player.daX"));
  EXPECT_TRUE(g_reports.empty());
}

// The listing read before the create only spells the lock: a lock another node creates
// after it was read is found by the exclusive create, and waited for.
bool g_other_took_it = false;
int OtherNodeCreatesFirst(const char* path, int flags, mode_t mode) {
  if (!g_other_took_it && (flags & O_EXCL) && std::string(path) == "player.daX") {
    g_other_took_it = true;
    ::close(RealFileSyscalls().open(path, O_CREAT | O_WRONLY, 0644));
  }
  return RealFileSyscalls().open(path, flags, mode);
}

TEST_F(FileGuardTest, TheCreateDecidesNotTheListing) {
  MakeFile("player.dat", "x");
  g_other_took_it = false;
  ino_t others = 0;
  g_guard_steps.on_wait = [&](int n) {
    if (n == 1) others = InodeOf("player.daX");
    if (n == 2) ::unlink("player.daX");
  };
  {
    ScopedFileSyscalls table;
    Sys().open = OtherNodeCreatesFirst;
    AcquireGuard("player.dat", true);
  }
  EXPECT_TRUE(g_other_took_it);
  EXPECT_NE(others, 0u) << "the other node's lock stood through the first wait";
  EXPECT_EQ(g_guard_steps.waits, 2);
  ReleaseGuard("player.dat");
  EXPECT_FALSE(dir_.Exists("player.daX"));
}

// Nothing is written through a link out of the game directory: a lock that is a link is
// only a busy (then stale) name, and error.log is never opened through one.
TEST_F(FileGuardTest, LinksAreNeverWrittenThrough) {
  ScratchDir outside;
  outside.Write("precious", "keep me");
  MakeFile("player.dat", "x");
  ASSERT_EQ(::symlink(outside.File("precious").c_str(), "player.daX"), 0);
  AcquireGuard("player.dat", true);
  EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms));
  ReleaseGuard("player.dat");
  EXPECT_EQ(outside.Read("precious"), "keep me");

  ::unlink("player.dat");
  ASSERT_EQ(::symlink(outside.File("precious").c_str(), "error.log"), 0);
  EXPECT_EQ(EndCode([] { AcquireGuard("player.dat", true); }), 3);
  EXPECT_EQ(outside.Read("precious"), "keep me");
}

}  // namespace
