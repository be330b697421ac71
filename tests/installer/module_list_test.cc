#include "installer/module_list.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "hostio/file_syscalls.h"
#include "tests/installer/program_end.h"
#include "tests/support/process.h"
#include "tests/support/process_state.h"
#include "tests/support/syscall_faults.h"

namespace {

const std::string kEntry = "KELVARN.EXE *\r\n`0Kelvarn\r\n";

// The list's lines, worked on in memory.

TEST(ProgramLine, RecognisedByUpperCaseFormOfFirst255Characters) {
  struct Case {
    const char* id;
    std::string line;
    bool is_program_line;
  } cases[] = {
      {"exact", "KELVARN.EXE *", true},
      {"lower case", "kelvarn.exe *", true},
      {"path in front, text after", "C:\\LORD\\Kelvarn.Exe * /N", true},
      {"no blank", "KELVARN.EXE*", false},
      {"no asterisk", "KELVARN.EXE", false},
      {"two blanks", "KELVARN.EXE  *", false},
      {"title line", "`0Kelvarn", false},
      {"other module", "OTHER.EXE *", false},
      {"name ending at 255", std::string(242, 'x') + "KELVARN.EXE *", true},
      {"name crossing 255", std::string(243, 'x') + "KELVARN.EXE *", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProgramLine(c.line), c.is_program_line) << c.id;
  }
}

TEST(ModuleListText, PresenceAndRemoval) {
  const std::string long_line = std::string(300, 'L');
  struct Case {
    const char* id;
    std::string list;
    bool present;
    std::string without;
  } cases[] = {
      {"empty", "", false, ""},
      {"others only", "A.EXE *\r\nA\r\n", false, "A.EXE *\r\nA\r\n"},
      {"entry only", kEntry, true, ""},
      {"entry among others", "A.EXE *\r\nA\r\n" + kEntry + "B.EXE *\r\nB\r\n", true,
       "A.EXE *\r\nA\r\nB.EXE *\r\nB\r\n"},
      {"two entries", kEntry + "A\r\n" + kEntry, true, "A\r\n"},
      {"LF line ends keep other modules", "A.EXE *\nA\nKELVARN.EXE *\n`0Kelvarn\nB.EXE *\nB\n",
       true, "A.EXE *\r\nA\r\nB.EXE *\r\nB\r\n"},
      {"lone CR line ends", "A\rKELVARN.EXE *\r`0Kelvarn\rB\r", true, "A\r\nB\r\n"},
      {"program line last, no line end", "A\r\nKELVARN.EXE *", true, "A\r\n"},
      {"program line last", "A\r\nKELVARN.EXE *\r\n", true, "A\r\n"},
      {"two program lines then title",
       "KELVARN.EXE *\r\nkelvarn.exe *\r\n`0Kelvarn\r\nB\r\n", true, "`0Kelvarn\r\nB\r\n"},
      {"title line alone", "`0Kelvarn\r\n", false, "`0Kelvarn\r\n"},
      {"line after program line dropped unseen", "KELVARN.EXE *\r\nB.EXE *\r\nB\r\n", true,
       "B\r\n"},
      {"last line gets its end", "A\r\nB", false, "A\r\nB\r\n"},
      {"empty lines kept", "\r\n\r\nA\r\n", false, "\r\n\r\nA\r\n"},
      {"nothing after Ctrl-Z", "A\r\n\x1a" "KELVARN.EXE *\r\n", false, "A\r\n"},
      {"long line copied whole", long_line + "\r\n" + kEntry, true, long_line + "\r\n"},
      {"name beyond 255 not seen", long_line + "KELVARN.EXE *\r\n", false,
       long_line + "KELVARN.EXE *\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListHasProgramLine(c.list), c.present) << c.id;
    EXPECT_EQ(ListWithoutEntries(c.list), c.without) << c.id;
  }
}

TEST(ModuleListText, EntryGoesAtEndOfText) {
  struct Case {
    const char* id;
    std::string list;
    size_t write_at;
    std::string bytes;
  } cases[] = {
      {"empty", "", 0, kEntry},
      {"ends in CR LF", "A\r\n", 3, kEntry},
      {"ends in LF", "A\n", 2, kEntry},
      {"ends in CR", "A\r", 2, kEntry},
      {"last line without end", "A", 1, "\r\n" + kEntry},
      {"Ctrl-Z at end", "A\r\n\x1a", 3, kEntry},
      {"Ctrl-Z then junk", "A\r\n\x1ajunk\x1a", 3, kEntry},
      {"Ctrl-Z after unended line", "A\x1a", 1, "\r\n" + kEntry},
      {"Ctrl-Z far from the end", "A\r\n\x1a" + std::string(500, 'j'), 3, kEntry},
      {"Ctrl-Z first", "\x1a" "A\r\n", 0, kEntry},
  };
  for (const Case& c : cases) {
    EntryAppend plan = PlanEntryAppend(c.list);
    EXPECT_EQ(plan.write_at, c.write_at) << c.id;
    EXPECT_EQ(plan.bytes, c.bytes) << c.id;
  }
}

// The file work, in a scratch game directory that is the current directory while the
// test runs.

class ModuleListFiles : public InScratchDir {
 protected:
  ScopedCapturedReports reports_;

  void MakeReadOnly(const std::string& name) {
    ASSERT_EQ(::chmod(dir_.File(name).c_str(), 0444), 0);
  }
};

TEST_F(ModuleListFiles, NamesOnDiskMatchedWithoutRegardToCase) {
  dir_.Write("3rdparty.dat", "A\r\n" + kEntry);
  dir_.Write("kelvarn.dat", "register");
  EXPECT_TRUE(EntryPresent());
  UninstallEntry();
  EXPECT_EQ(dir_.Read("3rdparty.dat"), "A\r\n");
  EXPECT_FALSE(dir_.Exists("3RDPARTY.DAT"));
  EXPECT_FALSE(dir_.Exists("kelvarn.dat"));
  InstallEntry();
  EXPECT_EQ(dir_.Read("3rdparty.dat"), "A\r\n" + kEntry);
}

TEST_F(ModuleListFiles, ListThatIsALinkIsChangedAtItsTarget) {
  ASSERT_EQ(::mkdir(dir_.File("shared").c_str(), 0755), 0);
  dir_.Write("shared/list", "A\r\n");
  ASSERT_EQ(::symlink("shared/list", dir_.File("3RDPARTY.DAT").c_str()), 0);

  InstallEntry();
  EXPECT_EQ(dir_.Read("shared/list"), "A\r\n" + kEntry);
  UninstallEntry();
  struct stat st;
  ASSERT_EQ(::lstat(dir_.File("3RDPARTY.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir_.Read("shared/list"), "A\r\n");
  EXPECT_FALSE(dir_.Exists("temp"));
}

TEST_F(ModuleListFiles, OldPlainWorkFileIsReplaced) {
  dir_.Write("3RDPARTY.DAT", kEntry + "B\r\n");
  dir_.Write("TEMP", "left over from a crash");
  UninstallEntry();
  EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), "B\r\n");
  EXPECT_FALSE(dir_.Exists("TEMP"));
  EXPECT_FALSE(dir_.Exists("temp"));
}

TEST_F(ModuleListFiles, WorkFileThatIsNoPlainWritableFileIsRefused) {
  const std::string list = kEntry + "B\r\n";
  struct Case {
    const char* id;
    std::function<void()> make_temp;
    const char* kept_file;  // must still hold "keep me"; nullptr for none
  } cases[] = {
      {"directory", [&] { ASSERT_EQ(::mkdir(dir_.File("temp").c_str(), 0755), 0); }, nullptr},
      {"link",
       [&] {
         dir_.Write("elsewhere", "keep me");
         ASSERT_EQ(::symlink("elsewhere", dir_.File("temp").c_str()), 0);
       },
       "elsewhere"},
      {"read-only file",
       [&] {
         dir_.Write("temp", "keep me");
         MakeReadOnly("temp");
       },
       "temp"},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path)) {
      std::filesystem::remove_all(entry.path());
    }
    dir_.Write("3RDPARTY.DAT", list);
    c.make_temp();
    CapturedReports().clear();
    EXPECT_EQ(EndCode(UninstallEntry), 5) << c.id;
    EXPECT_NE(CapturedReports().find("Error 5 creating temp"), std::string::npos)
        << CapturedReports();
    EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), list) << c.id;
    EXPECT_TRUE(dir_.Exists("temp")) << c.id;
    if (c.kept_file) {
      EXPECT_EQ(dir_.Read(c.kept_file), "keep me") << c.id;
    }
  }
}

TEST_F(ModuleListFiles, ReadOnlyListIsRefusedAndLeftAsItWas) {
  const std::string list = "A\r\n" + kEntry + "\x1a";
  dir_.Write("3RDPARTY.DAT", list);
  MakeReadOnly("3RDPARTY.DAT");
  EXPECT_EQ(EndCode(InstallEntry), 5);
  EXPECT_EQ(EndCode(UninstallEntry), 5);
  EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), list);
  EXPECT_FALSE(dir_.Exists("temp"));
}

TEST_F(ModuleListFiles, ReadOnlyRegisterStaysAfterTheEntryIsRemoved) {
  dir_.Write("3RDPARTY.DAT", kEntry);
  dir_.Write("KELVARN.DAT", "register");
  MakeReadOnly("KELVARN.DAT");
  EXPECT_EQ(EndCode(UninstallEntry), 5);
  EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), "");
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), "register");
}

TEST_F(ModuleListFiles, ListThatIsADirectoryCannotBeRead) {
  ASSERT_EQ(::mkdir(dir_.File("3RDPARTY.DAT").c_str(), 0755), 0);
  EXPECT_EQ(EndCode([] { EntryPresent(); }), 5);
  EXPECT_NE(CapturedReports().find("Error 5 opening 3RDPARTY.DAT"), std::string::npos)
      << CapturedReports();
}

// The installer killed at any moment of an install leaves the old list's text (cut at
// its first Ctrl-Z) or the new list, never the dead text after a Ctrl-Z come alive after
// the entry. Each round kills a child at the next of the install's writing calls (a
// write, a cut, a close), before that call is made.
int g_calls_left = 0;

void KilledWhenNoCallsLeft() {
  if (--g_calls_left < 0) ::_exit(9);
}

TEST_F(ModuleListFiles, InstallKilledAtAnyMomentLeavesTheOldTextOrTheNewList) {
  const std::string text = "A\r\nB\r\n";
  const std::string dead = "\x1aOLD ENTRY.EXE *\r\n`0An old title long enough\r\nC\r\n";
  bool completed = false;
  for (int calls = 0; !completed && calls < 20; ++calls) {
    SCOPED_TRACE(calls);
    dir_.Write("3RDPARTY.DAT", text + dead);
    struct stat before;
    ASSERT_EQ(::stat("3RDPARTY.DAT", &before), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_calls_left = calls;
      FileSyscalls& sys = Sys();
      sys.write = [](int fd, const void* d, size_t n) {
        KilledWhenNoCallsLeft();
        return RealFileSyscalls().write(fd, d, n);
      };
      sys.pwrite = [](int fd, const void* d, size_t n, off_t at) {
        KilledWhenNoCallsLeft();
        return RealFileSyscalls().pwrite(fd, d, n, at);
      };
      sys.ftruncate = [](int fd, off_t size) {
        KilledWhenNoCallsLeft();
        return RealFileSyscalls().ftruncate(fd, size);
      };
      sys.close = [](int fd) {
        KilledWhenNoCallsLeft();
        return RealFileSyscalls().close(fd);
      };
      ::_exit(EndCode(InstallEntry) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    completed = WEXITSTATUS(status) == 0;
    std::string after = dir_.Read("3RDPARTY.DAT");
    EXPECT_TRUE(after == text + dead || after == text || after == text + kEntry) << after;
    if (completed) {
      EXPECT_EQ(after, text + kEntry);
    }
    struct stat st;
    ASSERT_EQ(::stat("3RDPARTY.DAT", &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino) << "written in place";
  }
  EXPECT_TRUE(completed);
}

// The list is written in place, so it keeps its owner and mode; the removal's new list,
// written whole and renamed over, is given the old list's mode, and, as root, its owner
// and group, before the rename: a list the BBS user could write stays writable to it.
TEST_F(ModuleListFiles, ListKeepsItsModeAndOwnerThroughInstallAndRemoval) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  dir_.Write("3RDPARTY.DAT", "A\r\n");
  ASSERT_EQ(::chown("3RDPARTY.DAT", 1234, 5678), 0);
  ASSERT_EQ(::chmod("3RDPARTY.DAT", 0660), 0);
  {
    ScopedUmask strict(077);  // a strict umask would make the work file 0600
    for (auto step : {InstallEntry, UninstallEntry}) {
      step();
      struct stat st;
      ASSERT_EQ(::stat("3RDPARTY.DAT", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0660u);
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
  EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), "A\r\n");
}

// An SMB client renames over as a delete and a rename; when the rename then fails, the
// old list is gone and "temp" holds the only copy of the list. It is deleted only while
// the old list is still there; otherwise the rename is tried once more, and if that fails
// too, "temp" is kept and the report names it.
int g_renames = 0;
int g_failing_renames = 0;
bool g_deletes_first = false;

int ShareRename(const char* from, const char* to) {
  if (++g_renames <= g_failing_renames) {
    if (g_deletes_first) ::unlink(to);
    errno = EACCES;
    return -1;
  }
  return RealFileSyscalls().rename(from, to);
}

TEST_F(ModuleListFiles, RenameThatFailsNeverLosesTheList) {
  const std::string list = "A\r\n" + kEntry + "B\r\n";
  struct Case {
    const char* id;
    bool deletes_first;
    int failing_renames;
    int code;
    std::string list_after;  // "" for no list
    std::string temp_after;  // "" for no temp
  } cases[] = {
      {"refused, the old list still there", false, 1, 5, list, ""},
      {"the share deleted the list, the second rename goes through", true, 1, -1,
       "A\r\nB\r\n", ""},
      {"the share deleted the list, and the second rename fails", true, 2, 5, "",
       "A\r\nB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::unlink("3RDPARTY.DAT");
    ::unlink("temp");
    dir_.Write("3RDPARTY.DAT", list);
    dir_.Write("KELVARN.DAT", "register");
    CapturedReports().clear();
    g_renames = 0;
    g_failing_renames = c.failing_renames;
    g_deletes_first = c.deletes_first;
    {
      ScopedFileSyscalls table;
      Sys().rename = ShareRename;
      EXPECT_EQ(EndCode(UninstallEntry), c.code) << CapturedReports();
    }
    EXPECT_EQ(dir_.Exists("3RDPARTY.DAT"), !c.list_after.empty());
    EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), c.list_after);
    EXPECT_EQ(dir_.Exists("temp"), !c.temp_after.empty());
    EXPECT_EQ(dir_.Read("temp"), c.temp_after);
    EXPECT_EQ(dir_.Exists("KELVARN.DAT"), c.code != -1);
    if (!c.temp_after.empty()) {
      EXPECT_EQ(CapturedReports(),
                "Error 5 renaming temp (access denied) (the new list is kept in temp)\n");
    }
  }
}

// A write the server carried out but answered with EIO, or a close after the write that
// fails, is a failed install: the list goes back to its length after the cut at its
// first Ctrl-Z, so the entry is not there while the report says it failed.
TEST_F(ModuleListFiles, FailedWriteOrCloseOfTheEntryCutsTheListBack) {
  struct Case {
    const char* id;
    std::function<void()> fault;
    const char* report;
  } cases[] = {
      {"EIO for a write the server made",
       [] { FailNthCallAfterDoingIt(FaultedCall::kPwrite, 1, EIO); },
       "Error 101 writing 3RDPARTY.DAT (disk write error)\n"},
      // The list's text is read through a descriptor of its own, closed first.
      {"the close after the write fails",
       [] { FailNthCallAfterDoingIt(FaultedCall::kClose, 2, EIO); },
       "Error 101 closing 3RDPARTY.DAT (disk write error)\n"},
      {"a short write", [] { FailNthCall(FaultedCall::kPwrite, 1, 0, 5); },
       "Error 101 writing 3RDPARTY.DAT (disk write error)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    dir_.Write("3RDPARTY.DAT", "A\r\n\x1a dead text");
    CapturedReports().clear();
    {
      ScopedSyscallFaults faults;
      c.fault();
      EXPECT_EQ(EndCode(InstallEntry), 101);
    }
    EXPECT_EQ(CapturedReports(), c.report);
    EXPECT_EQ(dir_.Read("3RDPARTY.DAT"), "A\r\n");
  }
}

}  // namespace
