#include "hostio/file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostio/dos_file.h"
#include "hostio/file_guard.h"
#include "hostio/visit_register.h"
#include "tests/support/in_child.h"
#include "tests/support/in_scratch_dir.h"

namespace {

// Under whatever umask a program is started, what it creates is its owner's to read and
// write from the first instant (a lock or register made 0444 would stand for a read-only
// file no later run could touch); the umask decides group and other. Each case runs in a
// child, as the umask belongs to the process.
TEST_F(InScratchDir, FilesMadeAreAlwaysTheOwnersToReadAndWrite) {
  struct Case {
    mode_t umask;
    mode_t made;
  } cases[] = {
      {0022, 0644}, {0002, 0664}, {0222, 0644}, {0277, 0600}, {0777, 0600}, {0000, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    InChild([&] {
      ::umask(c.umask);
      KeepOwnerBitsOutOfUmask();
      AcquireGuard("KELVARN.DAT", false);  // a lock
      mode_t lock = ModeOf("KELVARN.DAX");
      ReleaseGuard("KELVARN.DAT");
      VisitRegister reg;
      VisitedToday(reg, 3, Today());
      MarkVisited(reg, 3, Today());  // the register
      DosFile log = DosFile::Open("error.log", OpenMode::kCreate, Links::kRefuse);
      log.Close();
      EXPECT_EQ(lock, c.made) << "the lock";
      EXPECT_EQ(ModeOf("KELVARN.DAT"), c.made) << "the register";
      EXPECT_EQ(ModeOf("error.log"), c.made) << "error.log";
      EXPECT_FALSE(dir_.Exists("KELVARN.DAX"));
      return 0;
    });
    ::unlink("KELVARN.DAT");
    ::unlink("error.log");
  }
}

}  // namespace
