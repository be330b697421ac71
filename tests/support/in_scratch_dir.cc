/*
 * Moves each test into its scratch directory and back, and turns an operation's ModuleEnd into an
 * exit code, in this process or in a forked child.
 */
#include "tests/support/in_scratch_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostio/end_module.h"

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
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The hard limit drops too, and an unprivileged process cannot raise it again, so this is done
    // in the child and the test runner keeps its own.
    rlimit limit{limit_bytes, limit_bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(EndCode(operation) & 0xFF);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
