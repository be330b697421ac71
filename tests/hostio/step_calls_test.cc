// What each guarded step and each file operation asks of the file system, counted
// through the seam: on a shared game directory every one of these calls is a round trip
// to the file server, and those made while a lock is held are what every other node
// waits for.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/names.h"
#include "hostio/player_file.h"
#include "hostio/visit_register.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_log.h"

namespace {

constexpr Date kDay{2024, 6, 15};

std::string Records(int n) { return std::string(static_cast<size_t>(n) * kPlayerRecordSize, '\x01'); }

std::string RegisterOfToday() {
  std::string bytes(kRegisterSize, '\0');
  uint16_t key = DateKeyOf(kDay);
  bytes[0] = static_cast<char>(key & 0xFF);
  bytes[1] = static_cast<char>(key >> 8);
  return bytes;
}

void IgnoreReport(void*, const std::string&) {}

class StepCalls : public InScratchDir {
 protected:
  ScopedGuardSteps steps_;
  ScopedErrorReportSink reports_{{IgnoreReport, nullptr}};
};

PlayerSlot Loaded() {
  PlayerSlot slot;
  LoadPlayer(slot, "1", "info.1");
  return slot;
}

// One listing per step (read while the guard is taken, before the lock's create, and
// spelling the guarded file too), no look at a file the listing showed, one look at the
// lock before its delete.
TEST_F(StepCalls, EachStepAsksOnlyWhatItMust) {
  struct Case {
    const char* id;
    bool register_there;
    std::function<void()> step;
    std::map<std::string, int> calls;
  } cases[] = {
      {"load", false, [] { Loaded(); },
       {{"opendir .", 1}, {"lstat player.dat", 0}, {"open player.dat", 1},
        {"open player.daX", 1}, {"lstat player.daX", 1}, {"unlink player.daX", 1},
        {"fstat", 2}, {"pread", 1}}},
      {"save", false,
       [] {
         PlayerSlot slot = Loaded();
         RaiseField(slot.record, RecordField::Strength, 3);
         ClearSyscallLog();
         SavePlayer(slot);
       },
       {{"opendir .", 1}, {"lstat player.dat", 0}, {"open player.dat", 1},
        {"lstat player.daX", 1}, {"unlink player.daX", 1}, {"pread", 1}, {"pwrite", 1}}},
      {"visited today, no register yet", false,
       [] {
         VisitRegister reg;
         VisitedToday(reg, 1, kDay);
       },
       {{"opendir .", 1}, {"lstat KELVARN.DAT", 1}, {"open KELVARN.DAT", 0},
        {"lstat KELVARN.DAX", 1}, {"unlink KELVARN.DAX", 1}}},
      {"visited today, register there", true,
       [] {
         VisitRegister reg;
         VisitedToday(reg, 1, kDay);
       },
       {{"opendir .", 1}, {"lstat KELVARN.DAT", 1}, {"open KELVARN.DAT", 1}, {"fstat", 2},
        {"lstat KELVARN.DAX", 1}}},
      {"mark, no register yet", false,
       [] {
         VisitRegister reg;
         VisitedToday(reg, 1, kDay);
         ClearSyscallLog();
         MarkVisited(reg, 1, kDay);
       },
       {{"opendir .", 1}, {"lstat KELVARN.DAT", 1}, {"open KELVARN.DAT", 1},
        {"lstat KELVARN.DAX", 1}, {"unlink KELVARN.DAX", 1}, {"write", 1}}},
      {"mark, register there", true,
       [] {
         VisitRegister reg;
         VisitedToday(reg, 1, kDay);
         ClearSyscallLog();
         MarkVisited(reg, 1, kDay);
       },
       {{"opendir .", 1}, {"lstat KELVARN.DAT", 1}, {"open KELVARN.DAT", 1}, {"fstat", 2},
        {"pwrite", 1}, {"lstat KELVARN.DAX", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dir_.Write("player.dat", Records(3));
    if (c.register_there) {
      dir_.Write("KELVARN.DAT", RegisterOfToday());
    } else {
      ::unlink(dir_.File("KELVARN.DAT").c_str());
    }
    {
      ScopedSyscallLog log;
      ASSERT_EQ(EndCode(c.step), -1);
    }
    for (const auto& [entry, count] : c.calls) EXPECT_EQ(LoggedCalls(entry), count) << entry;
  }
}

// What a step asks while its lock stands, in whatever order: how many calls in all (each
// a possible round trip that every other node waits for), and of which kinds.
struct UnderTheLock {
  size_t calls = 0;
  std::map<std::string, int> kinds;
};
UnderTheLock CallsUnderTheLock() {
  UnderTheLock under;
  for (const std::string& call : LoggedBetween("open player.daX", "unlink player.daX")) {
    ++under.calls;
    ++under.kinds[call];
  }
  return under;
}

// While the lock stands, only the read or the write and its open, the close of a file
// written, and the one look before the delete: a bound on the calls, and no name looked
// at but the file's and the lock's. A file only read is closed after the lock is gone.
TEST_F(StepCalls, UnderTheLockOnlyTheReadOrTheWrite) {
  dir_.Write("player.dat", Records(3));
  ScopedSyscallLog log;
  PlayerSlot slot = Loaded();
  UnderTheLock load = CallsUnderTheLock();
  EXPECT_LE(load.calls, 7u);
  EXPECT_EQ(load.kinds["open player.dat"], 1);
  EXPECT_EQ(load.kinds["pread"], 1);
  EXPECT_EQ(load.kinds["pwrite"], 0);
  EXPECT_EQ(load.kinds["lstat player.daX"], 1);
  EXPECT_EQ(load.kinds["opendir ."], 0);
  EXPECT_EQ(LoggedBetween("unlink player.daX", "the end"), (std::vector<std::string>{"close"}));

  RaiseField(slot.record, RecordField::Strength, 3);
  ClearSyscallLog();
  SavePlayer(slot);
  UnderTheLock save = CallsUnderTheLock();
  EXPECT_LE(save.calls, 9u);
  EXPECT_EQ(save.kinds["open player.dat"], 1);
  EXPECT_EQ(save.kinds["pread"], 1) << "the record on disk, merged with what was won";
  EXPECT_EQ(save.kinds["pwrite"], 1);
  EXPECT_EQ(save.kinds["close"], 2) << "the lock's, and the written file's before the delete";
  EXPECT_EQ(save.kinds["lstat player.daX"], 1);
  EXPECT_EQ(save.kinds["opendir ."], 0);
  for (const UnderTheLock* step : {&load, &save}) {
    for (const auto& [kind, count] : step->kinds) {
      if (count == 0 || kind.find(' ') == std::string::npos) continue;
      EXPECT_TRUE(kind == "open player.dat" || kind == "lstat player.daX") << kind;
    }
  }
}

// Outside the guard too a name is looked at once: an open finds out what a look before
// it would; an absent name is read against the directory once.
TEST_F(StepCalls, NamesAreLookedAtOnce) {
  struct Case {
    const char* id;
    std::function<void()> operation;
    std::map<std::string, int> calls;
  } cases[] = {
      {"read a file there", [] { ReadWholeFile("info.1"); },
       {{"lstat info.1", 0}, {"open info.1", 1}, {"opendir .", 0}}},
      {"read a file spelled otherwise", [] { ReadWholeFileIfReadable("INFO.1"); },
       {{"open INFO.1", 1}, {"opendir .", 1}, {"open info.1", 1}, {"lstat info.1", 0}}},
      {"open for writing", [] { DosFile::Open("info.1", OpenMode::kReadWrite).Close(); },
       {{"lstat info.1", 0}, {"open info.1", 1}}},
      {"an absent name", [] { FileExists("missing"); },
       {{"lstat missing", 1}, {"opendir .", 1}}},
      {"create", [] { DosFile::Open("error.log", OpenMode::kCreate, Links::kRefuse).Close(); },
       {{"lstat error.log", 1}, {"open error.log", 1}}},
      {"delete", [] { DeleteFile("error.log"); },
       {{"lstat error.log", 1}, {"unlink error.log", 1}}},
      {"delete if there, absent", [] { DeleteIfExists("missing"); },
       {{"lstat missing", 1}, {"opendir .", 1}, {"unlink missing", 0}}},
  };
  dir_.Write("info.1", "1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    {
      ScopedSyscallLog log;
      ASSERT_EQ(EndCode(c.operation), -1);
    }
    for (const auto& [entry, count] : c.calls) EXPECT_EQ(LoggedCalls(entry), count) << entry;
  }
}

// The read-only rule, now judged on the open file, still refuses a write for root too.
TEST_F(StepCalls, ReadOnlyIsJudgedOnTheOpenFile) {
  dir_.Write("ro.dat", "keep");
  ::chmod(dir_.File("ro.dat").c_str(), 0444);
  ScopedSyscallLog log;
  EXPECT_EQ(EndCode([] { DosFile::Open("ro.dat", OpenMode::kReadWrite); }), 5);
  EXPECT_EQ(EndCode([] { DosFile::Open("ro.dat", OpenMode::kAppend); }), 5);
  EXPECT_EQ(LoggedCalls("lstat ro.dat"), 0);
  EXPECT_EQ(dir_.Read("ro.dat"), "keep");
}

}  // namespace
