/*
 * Checks name lookup, opening, reading and deletion against real files in a scratch directory. The
 * tests make entries both by relative name and through dir_, so they depend on the scratch
 * directory being the current one. EndCode turns the way a call ended into a number that can be
 * compared, with -1 standing for a call that simply returned. Injected system-call errors then
 * separate a name that is absent from one that could not be looked up.
 */
#include "hostio/names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_faults.h"

namespace {

TEST_F(InScratchDir, ResolverPrefersExactThenFirstFoldedMatch) {
  // PLAYER.DAT sorts before Player.dat because 'L' (0x4C) is a lower byte than 'l' (0x6C), so
  // player.dat, which matches neither exactly, resolves to the capitals.
  dir_.Write("PLAYER.DAT", "a");
  dir_.Write("Player.dat", "b");
  dir_.Write("kelvarn.dat", "c");
  struct Case {
    const char* asked;
    const char* resolved;
  } cases[] = {
      {"player.dat", "PLAYER.DAT"},   // two folded matches: the first in byte order
      {"Player.dat", "Player.dat"},   // exact match wins
      {"KELVARN.DAT", "kelvarn.dat"},
      {"info.1", "info.1"},           // nothing there: the spelling given
      {"KELVARN.DAX", "KELVARN.DAX"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveName(c.asked), c.resolved) << c.asked;
  EXPECT_TRUE(FileExists("PLAYER.dat"));
  EXPECT_FALSE(FileExists("player.daX"));
}

TEST_F(InScratchDir, FileExistsAdmitsEveryKindOfEntry) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  // The link's target does not exist, so a check that followed links would report ENOENT here; the
  // link itself still counts as an entry.
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  dir_.Write("ro.txt", "x");
  chmod(dir_.File("ro.txt").c_str(), 0444);
  EXPECT_TRUE(FileExists("SUB"));
  EXPECT_TRUE(FileExists("DANGLING"));
  EXPECT_TRUE(FileExists("RO.TXT"));
  EXPECT_FALSE(FileExists("missing"));
}

TEST_F(InScratchDir, ReadOnlyFilesRefuseWritingEmptyingAndDeleting) {
  dir_.Write("ro.dat", "keep");
  chmod(dir_.File("ro.dat").c_str(), 0444);
  EXPECT_EQ(EndCode([] { DosFile::Open("RO.DAT", OpenMode::kReadWrite); }), 5);
  EXPECT_EQ(EndCode([] { DosFile::Open("ro.dat", OpenMode::kCreate); }), 5);
  EXPECT_EQ(EndCode([] { DeleteIfExists("ro.dat"); }), 5);
  // Reading needs no write permission, so this call returns normally.
  EXPECT_EQ(EndCode([] { ReadWholeFile("ro.dat"); }), -1);
  // The kCreate attempt has to be refused before the file is emptied, otherwise the old text would
  // be gone here.
  EXPECT_EQ(dir_.Read("ro.dat"), "keep");
  DeleteIfExists("not-there");  // nothing happens
}

TEST_F(InScratchDir, FailuresCarryDosNumbers) {
  ASSERT_EQ(mkdir("adir", 0755), 0);
  dir_.Write("short.dat", "abc");
  EXPECT_EQ(EndCode([] { ReadWholeFile("missing"); }), 2);
  EXPECT_EQ(EndCode([] { DosFile::Open("adir", OpenMode::kRead); }), 5);
  EXPECT_EQ(EndCode([] { DeleteFile("adir"); }), 5);
  EXPECT_EQ(EndCode([] {
              char buf[10];
              DosFile f = DosFile::Open("short.dat", OpenMode::kRead);
              // Ten bytes are asked of a three-byte file, and the short read ends with 100.
              f.ReadAt(0, buf, sizeof buf);
            }),
            100);
  EXPECT_EQ(EndCode([] { DosFile::Open("short.dat", OpenMode::kCreateExclusive); }), 5);
}

// Only ENOENT means absent. A look (lstat) or a directory read that fails in any other
// way is a failed file operation (3 for ENOTDIR, else 5), never "absent" and never an
// empty directory; EINTR is asked again.
TEST_F(InScratchDir, OnlyENOENTMeansAbsent) {
  // Rows asking for player.dat match this spelling exactly and exercise the look; rows asking for
  // PLAYER.DAT have no exact match, so they need the directory read.
  dir_.Write("player.dat", "x");
  struct Case {
    const char* id;
    const char* asked;
    std::function<void()> fault;
    int code;  // -1: answered
  } cases[] = {
      {"look: EIO", "player.dat", [] { FailLooksAt("player.dat", EIO); }, 5},
      {"look: ESTALE", "player.dat", [] { FailLooksAt("player.dat", ESTALE); }, 5},
      {"look: ETIMEDOUT", "player.dat", [] { FailLooksAt("player.dat", ETIMEDOUT); }, 5},
      {"look: ENOTDIR", "player.dat", [] { FailLooksAt("player.dat", ENOTDIR); }, 3},
      {"look: EINTR twice", "player.dat", [] { FailLooksAt("player.dat", EINTR, 2); }, -1},
      {"directory read: EIO", "PLAYER.DAT", [] { FailDirectoryReads(EIO); }, 5},
      {"directory read: ESTALE", "PLAYER.DAT", [] { FailDirectoryReads(ESTALE); }, 5},
      {"directory read: EINTR once", "PLAYER.DAT", [] { FailDirectoryReads(EINTR, 1); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    bool exists = false;
    {
      // The inner block ends this object's life before the next row sets its own fault.
      ScopedSyscallFaults faults;
      c.fault();
      EXPECT_EQ(EndCode([&] { exists = FileExists(c.asked); }), c.code);
    }
    if (c.code == -1) {
      EXPECT_TRUE(exists);
    }
  }
  {
    ScopedSyscallFaults faults;
    FailDirectoryReads(EIO);
    // A failed directory read must not pass for "nothing to delete"; the file is still there
    // afterwards.
    EXPECT_EQ(EndCode([] { DeleteIfExists("PLAYER.DAT"); }), 5);
  }
  EXPECT_TRUE(dir_.Exists("player.dat"));
  EXPECT_FALSE(FileExists("missing"));
}

TEST(UpperCase, OnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("kelvarn.exe *"), "KELVARN.EXE *");
  // The bytes above 0x7F stay as they are, and '{' (0x7B) checks the upper edge of the range,
  // right behind 'z' (0x7A).
  EXPECT_EQ(UpperCase("\x82\xe9z{"), "\x82\xe9Z{");
}

}  // namespace
