/*
 * Moves each test into its scratch directory and back, and turns the end of an operation into a
 * number. The variants with a size limit go through InChild, because the limit and the signal
 * setting would otherwise stay with the test process.
 */
#include "tests/support/in_scratch_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostio/end_module.h"
#include "tests/support/in_child.h"

void InScratchDir::SetUp() {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  old_cwd_ = buf;
  ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
}

void InScratchDir::TearDown() {
  ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
}

int EndCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ModuleEnd& end) {
    return end.exit_code;
  }
  return -1;
}

int EndCodeWithNoRoomToWrite(const std::function<void()>& operation) {
  return EndCodeWithFileSizeLimit(0, operation);
}

int EndCodeWithFileSizeLimit(rlim_t limit_bytes, const std::function<void()>& operation) {
  // The checks inside `operation` report from the child too; a return is -1 as above.
  int code = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child.
    rlimit limit{limit_bytes, limit_bytes};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    return EndCode(operation) & 0xFF;
  });
  // An exit status holds eight bits, so the -1 of a plain return arrives as 255 and is turned back
  // here.
  return code == 0xFF ? -1 : code;
}
