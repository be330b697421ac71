/*
 * Runs checks in a forked child and carries their failures back over a pipe. In the child,
 * ForwardFailures writes each failed result as a record; in the parent, ReportForwarded splits the
 * records and raises them again as failures of the calling test. The exit status travels
 * separately, through waitpid.
 */
#include "tests/support/in_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

namespace {

// One record per failure: file, line and message, each ended by a NUL.
class ForwardFailures : public ::testing::EmptyTestEventListener {
 public:
  explicit ForwardFailures(int fd) : fd_(fd) {}
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    // NUL separates the fields because a message may itself contain line breaks.
    std::string record = std::string(result.file_name() ? result.file_name() : "") + '\0' +
                         std::to_string(result.line_number()) + '\0' + result.message() + '\0';
    WriteAll(fd_, record);
  }

 private:
  int fd_;
};

void ReportForwarded(const std::string& records) {
  size_t at = 0;
  for (;;) {
    size_t file_end = records.find('\0', at);
    size_t line_end = file_end == std::string::npos ? file_end : records.find('\0', file_end + 1);
    size_t message_end = line_end == std::string::npos ? line_end : records.find('\0', line_end + 1);
    // A record cut short, as when the child dies while writing, lacks its last NUL and is dropped.
    if (message_end == std::string::npos) break;
    std::string file = records.substr(at, file_end - at);
    int line = std::stoi(records.substr(file_end + 1, line_end - file_end - 1));
    std::string message = records.substr(line_end + 1, message_end - line_end - 1);
    ADD_FAILURE_AT(file.empty() ? "(unknown file)" : file.c_str(), line) << "in the child: " << message;
    at = message_end + 1;
  }
}

}  // namespace

int InChild(const std::function<int()>& checks) {
  Pipe failures;
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no child: fork failed";
    return -1;
  }
  if (child == 0) {
    failures.CloseRead();
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release hands ownership back to the caller, hence the delete.
    delete listeners.Release(listeners.default_result_printer());  // the parent reports
    listeners.Append(new ForwardFailures(failures.write));
    int code = 0;
    try {
      code = checks();
    } catch (...) {
      ADD_FAILURE() << "an exception escaped the checks";
      code = 255;
    }
    ::_exit(code & 0xFF);
  }
  // The parent's own copy of the write end must be closed, or the pipe would not reach end of file
  // when the child exits.
  failures.CloseWrite();
  // Reading comes before waitpid: a child with more failures than the pipe holds would block in
  // its write and never exit.
  ReportForwarded(ReadToEnd(failures.read, 300000));
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "the child could not be waited for";
    return -1;
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
