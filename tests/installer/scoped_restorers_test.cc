// Every restorer of a seam of the installer puts back what its scope found
// (tests/support/restorer_check.h).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "installer/install_console.h"
#include "tests/installer/program_end.h"
#include "tests/support/process.h"
#include "tests/support/restorer_check.h"

namespace {

void Quiet(void*, const std::string&) {}
void Other(void*, const std::string&) {}

// Which of the pipes the console's next write lands in (-1: none).
int WrittenTo(std::vector<Pipe>& pipes) {
  ConsoleWrite("x");
  for (size_t i = 0; i < pipes.size(); ++i) {
    pollfd p{pipes[i].read, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) continue;
    char byte;
    EXPECT_EQ(::read(pipes[i].read, &byte, 1), 1);
    return static_cast<int>(i);
  }
  return -1;
}

TEST(ScopedRestorers, EachPutsBackWhatItsScopeFound) {
  std::vector<Pipe> pipes(3);
  ScopedConsoleFds found(pipes[0].read, pipes[0].write);  // never the test's own terminal
  ScopedErrorReportSink quiet({Quiet, nullptr});
  const std::vector<RestorerRow> rows = {
      {"console descriptors",
       [&] { return std::make_shared<ScopedConsoleFds>(pipes[1].read, pipes[1].write); },
       [&] { return std::make_shared<ScopedConsoleFds>(pipes[2].read, pipes[2].write); },
       [&] { return std::to_string(WrittenTo(pipes)); }},
      {"captured reports",
       [] { return std::make_shared<ScopedErrorReportSink>(ErrorReportSink{Other, nullptr}); },
       [] { return std::make_shared<ScopedCapturedReports>(); },
       SeamInForce<ErrorReportSink, SetErrorReportSink>},
  };
  for (const RestorerRow& row : rows) ExpectPutsBack(row);
}

}  // namespace
