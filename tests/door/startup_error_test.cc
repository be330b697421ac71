/*
 * Runs StartupError in a forked child, since the call is expected to end the run and not to
 * return, and compares what the child leaves behind: the bytes on standard error, an empty
 * standard output and the exit code. Both streams are pipes, which the parent reads to their end
 * before it collects the child.
 */
#include "door/startup_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "hostio/end_module.h"
#include "tests/support/process.h"

namespace {

// The wait and the kit's exit handler leave marks in the same stream, so the order of
// text, pause and shutdown shows in the captured bytes.
void MarkWait(int ms) {
  std::string mark = "<wait " + std::to_string(ms) + ">";
  (void)!::write(STDERR_FILENO, mark.data(), mark.size());
}

struct ChildResult {
  int exit_code = -1;
  std::string err;
  std::string out;
};

// Runs StartupError in a child as the start-up would: inside the exit chain, with the
// door kit's own handler installed.
ChildResult RunStartupError(const std::string& text, void (*wait_ms)(int) = MarkWait) {
  Pipe err, out;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err.write, STDERR_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    err.CloseRead();
    out.CloseRead();
    ScopedExitChain chain;
    ScopedStartupErrorWait wait(wait_ms);
    // Writes with ::write, past any stdio buffer, so the mark lands in its true place; 14 is its
    // length.
    InstallExitHandler([] { (void)!::write(STDERR_FILENO, "<kit shutdown>", 14); });
    // Should StartupError come back, "<returned>" lands in the captured text and the comparison
    // fails.
    int code = RunWithExitChain([&] {
      StartupError(text);
      (void)!::write(STDERR_FILENO, "<returned>", 10);
    });
    ::_exit(code);
  }
  // The parent's copies of the write ends have to go first: while one is open, the reads below
  // never meet the end of the stream.
  err.CloseWrite();
  out.CloseWrite();
  ChildResult result;
  // The first pipe is drained to its end before the second is looked at, so this suits only a
  // child that writes less to standard output than a pipe holds.
  result.err = ReadToEnd(err.read);
  result.out = ReadToEnd(out.read);
  result.exit_code = WaitForExit(pid, 10000);
  return result;
}

TEST(StartupError, TextBellsWaitAndEnd) {
  // In the case with terminal controls, ESC, BEL, CR, DEL and the C1 byte 0x9B each become one
  // '?', while the printable bytes between them and the high byte 0xE9 stay as they are.
  struct Case {
    const char* id;
    std::string text;
    std::string shown;
  } cases[] = {
      {"missing configuration", "Configuration file, node2.dat, is missing!",
       "Configuration file, node2.dat, is missing!"},
      {"invalid parameter", "Invalid parameter", "Invalid parameter"},
      {"missing drop file", "Error in opening \"INFO.2\"", "Error in opening \"INFO.2\""},
      {"bad number", "Invalid number on line 5 of INFO.2", "Invalid number on line 5 of INFO.2"},
      {"terminal controls in an argument are not sent raw",
       "Invalid node number: \x1b]0;x\a\r\x7f\x9b" "2J\xe9", "Invalid node number: ?]0;x???" "?2J\xe9"},
      {"empty argument", "Invalid node number: ", "Invalid node number: "},
  };
  for (const Case& c : cases) {
    ChildResult result = RunStartupError(c.text);
    EXPECT_EQ(result.exit_code, 0) << c.id;
    EXPECT_EQ(result.err, "\a\aERROR: " + c.shown + "\n\a\a<wait 2000><kit shutdown>") << c.id;
    EXPECT_EQ(result.out, "") << c.id;
  }
}

TEST(StartupError, RealPauseEndsTheRun) {
  // With nullptr in place of MarkWait no wait mark is written, so the closing bells are followed
  // directly by the shutdown's mark.
  ChildResult result = RunStartupError("Invalid parameter", nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "\a\aERROR: Invalid parameter\n\a\a<kit shutdown>");
}

}  // namespace
