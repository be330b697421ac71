#include "hostio/player_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/file_syscalls.h"
#include "hostio/local_notice.h"
#include "hostio/text_lines.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_faults.h"

namespace {

std::vector<std::string> g_notices;
std::vector<std::string> g_reports;

void RecordNotice(void*, const std::string& line) { g_notices.push_back(line); }
void RecordReport(void*, const std::string& text) { g_reports.push_back(text); }

// Every byte differs from its neighbours and from the same byte of other records, so a
// record read from the wrong place or written back shifted shows.
PlayerRecord SampleRecord(int n) {
  PlayerRecord r;
  for (size_t i = 0; i < kPlayerRecordSize; ++i) r.bytes[i] = static_cast<uint8_t>(n * 31 + i);
  r.bytes[0] = 5;  // Name "....." of five characters, then host bytes up to 117
  r.bytes[117] = 50, r.bytes[118] = 0;    // Defense 50
  r.bytes[119] = 100, r.bytes[120] = 0;   // Strength 100
  for (size_t i = 214; i <= 219; ++i) r.bytes[i] = static_cast<uint8_t>(10 + n);
  return r;
}

std::string Bytes(const PlayerRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

std::string PlayerFile(int records, const std::string& tail = "") {
  std::string bytes;
  for (int n = 0; n < records; ++n) bytes += Bytes(SampleRecord(n));
  return bytes + tail;
}

PlayerRecord RecordIn(const std::string& file, int n) {
  PlayerRecord r;
  std::copy_n(file.begin() + n * kPlayerRecordSize, kPlayerRecordSize, r.bytes.begin());
  return r;
}

// What the start-up hands on: the drop file's first line.
void LoadNode(PlayerSlot& slot, const std::string& node) {
  std::string drop_file = "info." + node;
  LoadPlayer(slot, TextLines(ReadWholeFile(drop_file)).ReadLine(), drop_file);
}

class PlayerFileTest : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    g_notices.clear();
    g_reports.clear();
  }
  ScopedGuardSteps steps_;
  ScopedLocalNoticeSink notices_{{RecordNotice, nullptr}};
  ScopedErrorReportSink reports_{{RecordReport, nullptr}};
  bool NoLockLeft() const { return !dir_.Exists("player.daX"); }

};

TEST_F(PlayerFileTest, LoadsTheRecordTheFirstLineNames) {
  dir_.Write("player.dat", PlayerFile(10));
  const char* first_lines[] = {"7\r\n3\r\n", " 7\r\n", "7", "7\nrest", "+7\r", "$7\r\n", "   $07\r\n"};
  for (const char* line : first_lines) {
    SCOPED_TRACE(line);
    dir_.Write("info.1", line);
    PlayerSlot slot;
    LoadNode(slot, "1");
    EXPECT_EQ(slot.RecordNumber, 7);
    EXPECT_TRUE(slot.is_loaded);
    EXPECT_EQ(Bytes(slot.record), dir_.Read("player.dat").substr(1652, 236));
    EXPECT_EQ(slot.loaded, slot.record);
    EXPECT_TRUE(NoLockLeft());
  }
  dir_.Write("info.01", "0\r\n");
  PlayerSlot slot;
  LoadNode(slot, "01");
  EXPECT_EQ(slot.record, SampleRecord(0));
}

TEST_F(PlayerFileTest, BadRecordNumberEndsWith106BeforePlayerDatIsLookedAt) {
  const char* first_lines[] = {"7 \r\n", "", "\r\n7\r\n", "seven", "-1", "-3", "40000", "$", "7x"};
  for (const char* line : first_lines) {
    SCOPED_TRACE(line);
    g_reports.clear();
    dir_.Write("info.2", line);
    PlayerSlot slot;
    EXPECT_EQ(EndCode([&] { LoadNode(slot, "2"); }), 106);
    EXPECT_FALSE(slot.is_loaded);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("106"), std::string::npos);
    EXPECT_NE(g_reports[0].find("info.2"), std::string::npos);
  }
  EXPECT_TRUE(g_notices.empty()) << "player.dat (missing here) must not have been looked at";
  EXPECT_FALSE(dir_.Exists("error.log"));
}

TEST_F(PlayerFileTest, PlayerFileThatCannotBeWrittenStopsTheLoadWith5) {
  dir_.Write("player.dat", PlayerFile(2));
  dir_.Write("info.1", "1\r\n");
  ASSERT_EQ(::chmod("player.dat", 0444), 0);
  PlayerSlot slot;
  EXPECT_EQ(EndCode([&] { LoadNode(slot, "1"); }), 5);
  EXPECT_FALSE(slot.is_loaded);
  EXPECT_TRUE(NoLockLeft());
}

TEST_F(PlayerFileTest, MissingPlayerFileEndsThroughTheGuard) {
  dir_.Write("info.1", "0\r\n");
  PlayerSlot slot;
  EXPECT_EQ(EndCode([&] { LoadNode(slot, "1"); }), 0);
  EXPECT_FALSE(slot.is_loaded);
  EXPECT_EQ(g_notices, std::vector<std::string>{"player.dat does not exist!"});
  EXPECT_EQ(dir_.Read("error.log"), "player.dat Did Not Exist!\r\n");
  EXPECT_TRUE(NoLockLeft());
}

TEST_F(PlayerFileTest, RecordNotWhollyInTheFileIsAShortRead) {
  struct Case {
    const char* id;
    std::string file;
    int record;
  } cases[] = {
      {"empty file", "", 0},
      {"just past the end", PlayerFile(3), 3},
      {"far past the end", PlayerFile(3), 32767},
      {"truncated last record", PlayerFile(7, std::string(100, 'z')), 7},
      {"one byte short", PlayerFile(8).substr(0, 8 * 236 - 1), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dir_.Write("player.dat", c.file);
    dir_.Write("info.1", std::to_string(c.record) + "\r\n");
    PlayerSlot slot;
    EXPECT_EQ(EndCode([&] { LoadNode(slot, "1"); }), 100);
    EXPECT_FALSE(slot.is_loaded);
    EXPECT_TRUE(NoLockLeft());
    EXPECT_EQ(dir_.Read("player.dat"), c.file);
  }
}

TEST_F(PlayerFileTest, PlayerFileThatIsADirectoryEndsWith5) {
  ASSERT_EQ(::mkdir("player.dat", 0755), 0);
  dir_.Write("info.1", "0\r\n");
  PlayerSlot slot;
  EXPECT_EQ(EndCode([&] { LoadNode(slot, "1"); }), 5);
  EXPECT_TRUE(NoLockLeft());
}

TEST_F(PlayerFileTest, StaleLockFromACrashedNodeIsBroken) {
  dir_.Write("player.dat", PlayerFile(2));
  dir_.Write("info.1", "1\r\n");
  dir_.Write("player.daX", "");
  PlayerSlot slot;
  LoadNode(slot, "1");
  EXPECT_TRUE(AboutHalfASecond(g_guard_steps.now_ms));
  EXPECT_EQ(slot.record, SampleRecord(1));
  EXPECT_TRUE(NoLockLeft());
}

TEST_F(PlayerFileTest, UnchangedRecordIsNeverWritten) {
  const std::string file = PlayerFile(8, "trailing host bytes");
  dir_.Write("player.dat", file);
  dir_.Write("info.1", "7\r\n");
  PlayerSlot slot;
  LoadNode(slot, "1");
  ASSERT_EQ(::chmod("player.dat", 0444), 0);  // a write would fail with 5
  SavePlayer(slot);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_EQ(dir_.Read("player.dat"), file);

  PlayerSlot never_loaded;
  RaiseField(never_loaded.record, RecordField::Strength, 5);
  ::unlink("player.dat");
  SavePlayer(never_loaded);  // nothing to save: not even the missing file is noticed
  EXPECT_TRUE(g_notices.empty());
  EXPECT_FALSE(dir_.Exists("player.dat"));
}

TEST_F(PlayerFileTest, SaveAddsThisRunsRewardsToWhatOtherNodesWrote) {
  dir_.Write("player.dat", PlayerFile(4, "tail"));
  dir_.Write("info.1", "2\r\n");
  PlayerSlot slot;
  LoadNode(slot, "1");
  RaiseField(slot.record, RecordField::Strength, 3);
  RaiseField(slot.record, RecordField::DeathKnightSkill, 1);
  RaiseField(slot.record, RecordField::ThievingUses, 2);

  // Meanwhile another node changes the same record and the next one.
  std::string file = dir_.Read("player.dat");
  PlayerRecord others = RecordIn(file, 2);
  RaiseField(others, RecordField::Strength, 10);
  RaiseField(others, RecordField::Defense, 7);
  others.bytes[3] = 'Q';    // a name character
  others.bytes[200] = 0xEE;  // a host byte KELVARN knows nothing of
  others.bytes[214] = 126;   // DeathKnightSkill near its top
  PlayerRecord neighbour = RecordIn(file, 3);
  neighbour.bytes[150] ^= 0xFF;
  file.replace(2 * 236, 236, Bytes(others));
  file.replace(3 * 236, 236, Bytes(neighbour));
  dir_.Write("player.dat", file);

  SavePlayer(slot);
  PlayerRecord expected = others;
  RaiseField(expected, RecordField::Strength, 3);
  RaiseField(expected, RecordField::DeathKnightSkill, 1);  // 127: saturates, never wraps
  RaiseField(expected, RecordField::ThievingUses, 2);
  std::string saved = dir_.Read("player.dat");
  EXPECT_EQ(RecordIn(saved, 2), expected);
  EXPECT_EQ(GetField(RecordIn(saved, 2), RecordField::DeathKnightSkill), 127);
  EXPECT_EQ(saved.substr(0, 2 * 236), file.substr(0, 2 * 236));
  EXPECT_EQ(saved.substr(3 * 236), file.substr(3 * 236));
  EXPECT_EQ(slot.record, expected);
  EXPECT_EQ(slot.loaded, expected);
  EXPECT_TRUE(NoLockLeft());

  SavePlayer(slot);  // saved once: a second save grants nothing again
  EXPECT_EQ(dir_.Read("player.dat"), saved);
}

TEST_F(PlayerFileTest, SaveWorksOnTheFileWhateverItsCase) {
  dir_.Write("PLAYER.DAT", PlayerFile(2));
  dir_.Write("INFO.1", "1\r\n");
  PlayerSlot slot;
  LoadNode(slot, "1");
  RaiseField(slot.record, RecordField::Defense, 4);
  SavePlayer(slot);
  EXPECT_FALSE(dir_.Exists("player.dat"));
  EXPECT_EQ(GetField(RecordIn(dir_.Read("PLAYER.DAT"), 1), RecordField::Defense), 54);
  EXPECT_FALSE(dir_.Exists("PLAYER.DAX"));
  EXPECT_FALSE(dir_.Exists("player.daX"));
}

TEST_F(PlayerFileTest, FailedSaveWritesNothingAndLeavesNoLock) {
  struct Case {
    const char* id;
    std::function<void()> meanwhile;
    int code;
  } cases[] = {
      {"read-only", [] { ::chmod("player.dat", 0444); }, 5},
      {"truncated", [] { ::truncate("player.dat", 3 * 236 + 10); }, 100},
      {"became a directory", [] { ::unlink("player.dat"); ::mkdir("player.dat", 0755); }, 5},
      {"deleted", [] { ::unlink("player.dat"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::chmod("player.dat", 0644);
    ::rmdir("player.dat");
    dir_.Write("player.dat", PlayerFile(5));
    dir_.Write("info.1", "3\r\n");
    PlayerSlot slot;
    LoadNode(slot, "1");
    RaiseField(slot.record, RecordField::Strength, 1);
    c.meanwhile();
    std::string before = dir_.Read("player.dat");
    EXPECT_EQ(EndCode([&] { SavePlayer(slot); }), c.code);
    EXPECT_EQ(dir_.Read("player.dat"), before);
    EXPECT_TRUE(NoLockLeft());
  }
  EXPECT_EQ(g_notices, std::vector<std::string>{"player.dat does not exist!"});
}

TEST_F(PlayerFileTest, WriteThatFailsEndsWith101) {
  const std::string file = PlayerFile(5);
  dir_.Write("player.dat", file);
  dir_.Write("info.1", "4\r\n");
  PlayerSlot slot;
  LoadNode(slot, "1");
  RaiseField(slot.record, RecordField::MysticalSkill, 1);
  EXPECT_EQ(EndCodeWithNoRoomToWrite([&] { SavePlayer(slot); }), 101);
  EXPECT_EQ(dir_.Read("player.dat"), file);
  EXPECT_TRUE(NoLockLeft());
}

// A write that fails part-way through the record leaves the record as it was: what it
// overwrote is put back before the report.
TEST_F(PlayerFileTest, FailedWriteOfTheRecordPutsBackWhatItOverwrote) {
  struct Case {
    const char* id;
    std::function<void()> fault;
    const char* report_ends;
  } cases[] = {
      {"disk full", [] { FailNthCall(FaultedCall::kPwrite, 1, ENOSPC); }, "(disk write error)"},
      {"I/O error", [] { FailNthCall(FaultedCall::kPwrite, 1, EIO); }, "(disk write error)"},
      {"short inside Strength", [] { FailNthCall(FaultedCall::kPwrite, 1, 0, 120); },
       "(disk write error)"},
      {"short, then the put-back fails too",
       [] {
         FailNthCall(FaultedCall::kPwrite, 1, 0, 120);
         FailNthCall(FaultedCall::kPwrite, 2, EIO);
       },
       "(disk write error) (not undone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScopedSyscallFaults faults;
    g_reports.clear();
    dir_.Write("player.dat", PlayerFile(3));
    dir_.Write("info.1", "0\r\n");
    PlayerSlot slot;
    LoadNode(slot, "1");
    RaiseField(slot.record, RecordField::Strength, 154);  // 100 -> 254: both bytes change
    c.fault();
    EXPECT_EQ(EndCode([&] { SavePlayer(slot); }), 101);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].ends_with(c.report_ends)) << g_reports[0];
    EXPECT_TRUE(NoLockLeft());
    if (std::string(c.report_ends).find("not undone") == std::string::npos) {
      EXPECT_EQ(dir_.Read("player.dat"), PlayerFile(3));
    }
  }
}

// The same with a real file-size limit falling inside the record (bytes 119-120 hold
// Strength) and just past it.
TEST_F(PlayerFileTest, FileSizeLimitInsideTheRecordChangesNothing) {
  for (rlim_t limit : {rlim_t{120}, rlim_t{151}}) {
    SCOPED_TRACE(limit);
    dir_.Write("player.dat", PlayerFile(1));  // 236 bytes: the file is over the limit
    dir_.Write("info.1", "0\r\n");
    PlayerSlot slot;
    LoadNode(slot, "1");
    RaiseField(slot.record, RecordField::Strength, 154);
    EXPECT_EQ(EndCodeWithFileSizeLimit(limit, [&] { SavePlayer(slot); }), 101);
    EXPECT_EQ(dir_.Read("player.dat"), PlayerFile(1));
    EXPECT_TRUE(NoLockLeft());
  }
}

// Only ENOENT means a file is absent. A look that a share answers with EIO, ESTALE or
// ETIMEDOUT is a failed file operation, not a missing player.dat: no notice, no
// error.log, no visit. EINTR is asked again. (A player.dat the guard's listing shows is
// not looked at again: the open under the guard decides; the look is made for a name
// the listing lacks, so that is where these faults are put.)
TEST_F(PlayerFileTest, FailedLookAtThePlayerFileIsNoMissingFile) {
  struct Case {
    const char* id;
    const char* name;  // the entry whose look fails
    bool present;      // player.dat is in the directory
    int error;
    int times;
    int code;  // -1: loaded; 0: the missing-file end
  } cases[] = {
      {"EIO", "player.dat", false, EIO, -1, 5},
      {"ESTALE", "player.dat", false, ESTALE, -1, 5},
      {"ETIMEDOUT", "player.dat", false, ETIMEDOUT, -1, 5},
      {"ENOTDIR", "player.dat", false, ENOTDIR, -1, 3},
      {"EINTR once, then absent", "player.dat", false, EINTR, 1, 0},
      // The lock is looked at when it stands (another node's: left alone).
      {"EIO at the lock", "player.daX", true, EIO, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    g_reports.clear();
    g_notices.clear();
    ::unlink(dir_.File("error.log").c_str());
    ::unlink(dir_.File("player.dat").c_str());
    if (c.present) dir_.Write("player.dat", PlayerFile(2));
    bool lock_standing = std::string(c.name) == "player.daX";
    if (lock_standing) dir_.Write("player.daX", "");
    dir_.Write("info.1", "1\r\n");
    PlayerSlot slot;
    {
      ScopedSyscallFaults faults;
      FailLooksAt(c.name, c.error, c.times);
      EXPECT_EQ(EndCode([&] { LoadNode(slot, "1"); }), c.code);
      EXPECT_EQ(slot.is_loaded, c.code == -1);
      if (c.code > 0) {
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].find("Error " + std::to_string(c.code) + " "), 0u)
            << g_reports[0];
      }
    }
    if (lock_standing) {
      EXPECT_TRUE(dir_.Exists("player.daX"));
      ::unlink(dir_.File("player.daX").c_str());
    }
    EXPECT_TRUE(NoLockLeft());
    EXPECT_EQ(g_notices.size(), c.code == 0 ? 1u : 0u);
    EXPECT_EQ(dir_.Exists("error.log"), c.code == 0);
  }
}

// A write the file server carried out but answered with EIO (an NFS soft mount), and a
// close after a whole write that fails with the write-back's error, are failed writes:
// the record's old bytes go back through the file opened again, and a report means the
// reward is not in player.dat. When that fails too, the report says " (not undone)".
TEST_F(PlayerFileTest, WriteTheServerMadeButAnsweredWithAnErrorIsPutBack) {
  // Calls of a save from the moment the fault is planned: the lock's create and close
  // come first (open 1, close 1), then player.dat (open 2, close 2), then the put-back.
  struct Case {
    const char* id;
    std::function<void()> fault;
    const char* report;
  } cases[] = {
      {"EIO for a write the server made",
       [] { FailNthCallAfterDoingIt(FaultedCall::kPwrite, 1, EIO); },
       "Error 101 writing player.dat (disk write error)"},
      {"the close after the write fails",
       [] { FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO); },
       "Error 101 closing player.dat (disk write error)"},
      {"the close fails with a full disk",
       [] { FailNthCallAfterDoingIt(FaultedCall::kClose, 2, ENOSPC); },
       "Error 101 closing player.dat (disk write error)"},
      {"EIO, and the file cannot be opened again",
       [] {
         FailNthCallAfterDoingIt(FaultedCall::kPwrite, 1, EIO);
         FailNthCall(FaultedCall::kOpen, 3, ESTALE);
       },
       "Error 101 writing player.dat (disk write error) (not undone)"},
      {"the close fails, and so does the put-back's own close",
       [] {
         FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO);
         FailNthCallAfterDoingIt(FaultedCall::kClose, 3, EIO);
       },
       "Error 101 closing player.dat (disk write error) (not undone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    g_reports.clear();
    dir_.Write("player.dat", PlayerFile(3));
    dir_.Write("info.1", "2\r\n");
    PlayerSlot slot;
    {
      ScopedSyscallFaults faults;
      LoadNode(slot, "1");
      RaiseField(slot.record, RecordField::DeathKnightSkill, 1);
      c.fault();
      EXPECT_EQ(EndCode([&] { SavePlayer(slot); }), 101);
    }
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], c.report);
    EXPECT_TRUE(NoLockLeft());
    // " (not undone)" claims nothing about the bytes: only that they may have changed.
    if (std::string(c.report).find("not undone") == std::string::npos) {
      EXPECT_EQ(dir_.Read("player.dat"), PlayerFile(3));
    }
  }
}

// The file opened again must be the one this save wrote: if the name stands for another
// file now, nothing is written into it and the report says the change was not undone.
TEST_F(PlayerFileTest, PutBackNeverWritesIntoAnotherFile) {
  dir_.Write("player.dat", PlayerFile(3));
  dir_.Write("info.1", "2\r\n");
  PlayerSlot slot;
  LoadNode(slot, "1");
  RaiseField(slot.record, RecordField::DeathKnightSkill, 1);
  {
    ScopedSyscallFaults faults;
    FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO);
    // The name is replaced between the write and the close, by a host that ignored the
    // lock.
    Sys().fstat = [](int fd, struct stat* st) {
      int result = RealFileSyscalls().fstat(fd, st);
      st->st_ino += CallsSoFar(FaultedCall::kClose) >= 2 ? 1 : 0;
      return result;
    };
    EXPECT_EQ(EndCode([&] { SavePlayer(slot); }), 101);
  }
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_TRUE(g_reports[0].ends_with(" (not undone)")) << g_reports[0];
  // What the save wrote stays exactly as written: record 2 as saved, the rest untouched.
  std::string saved = PlayerFile(3);
  saved.replace(2 * kPlayerRecordSize, kPlayerRecordSize, Bytes(slot.record));
  EXPECT_EQ(dir_.Read("player.dat"), saved);
}

}  // namespace
