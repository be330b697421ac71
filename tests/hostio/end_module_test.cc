#include "hostio/end_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostio/dos_error.h"

namespace {

std::vector<std::string> g_reports;
void KeepReport(void*, const std::string& text) { g_reports.push_back(text); }
void FailingSink(void*, const std::string&) { throw std::bad_alloc(); }

class ExitChainTest : public ::testing::Test {
 protected:
  void SetUp() override { g_reports.clear(); }
  ScopedExitChain exit_chain_;
  ScopedErrorReportSink reports_{{KeepReport, nullptr}};
};

TEST_F(ExitChainTest, HandlersRunMostRecentFirstOnEveryEnd) {
  for (bool ends_early : {false, true}) {
    std::string order;
    int code = RunWithExitChain([&] {
      InstallExitHandler([&] { order += "kit;"; });
      InstallExitHandler([&] { order += "module;"; });
      if (ends_early) EndModule(7);
      order += "body;";
    });
    EXPECT_EQ(order, ends_early ? "module;kit;" : "body;module;kit;");
    EXPECT_EQ(code, ends_early ? 7 : 0);
  }
}

TEST_F(ExitChainTest, AnEndInsideAHandlerCutsOnlyThatHandler) {
  std::string order;
  int runs = 0;
  int code = RunWithExitChain([&] {
    InstallExitHandler([&] { order += "kit;"; });
    InstallExitHandler([&] {
      ++runs;
      order += "save;";
      EndModule(101);
      order += "mark;";
    });
  });
  EXPECT_EQ(order, "save;kit;");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(code, 101);
}

// The last handler (the kit's, which writes the journal's end line) sees the code the
// program will exit with, an end raised by an earlier handler included.
TEST_F(ExitChainTest, TheLastHandlerSeesTheFinalExitCode) {
  struct Case {
    const char* id;
    int body_end;     // -1: the body returns
    int handler_end;  // -1: the module's handler returns
    int expected;
  } cases[] = {
      {"the body returns", -1, -1, 0},
      {"the body ends with 0", 0, -1, 0},
      {"an error in the body", 5, -1, 5},
      {"the save fails after a clean end", 0, 101, 101},
  };
  for (const Case& c : cases) {
    ScopedExitChain chain;
    int seen = -1;
    int code = RunWithExitChain([&] {
      InstallExitHandler([&] { seen = ExitCodeSoFar(); });
      InstallExitHandler([&] {
        if (c.handler_end >= 0) EndModule(c.handler_end);
      });
      if (c.body_end >= 0) EndModule(c.body_end);
    });
    EXPECT_EQ(code, c.expected) << c.id;
    EXPECT_EQ(seen, c.expected) << c.id;
  }
}

TEST_F(ExitChainTest, HandlersSeeThatTheyAreRunning) {
  bool seen = false;
  RunWithExitChain([&] { InstallExitHandler([&] { seen = ExitHandlersRunning(); }); });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ExitHandlersRunning());
}

// An exception that escapes, wherever it comes from, is error 8 with its report, and
// the chain still runs; an end the chain raises later still counts last.
TEST_F(ExitChainTest, AnEscapedExceptionIsErrorEightThroughTheChain) {
  struct Case {
    const char* id;
    bool in_handler;       // false: the body throws
    bool not_a_std_error;  // an int, not a std::exception
    int later_end;         // 0: none; else an end raised by the next handler
    int code;
  } cases[] = {
      {"bad_alloc in the body", false, false, 0, 8},
      {"length_error in the body", false, false, 0, 8},
      {"a non-standard exception in the body", false, true, 0, 8},
      {"bad_alloc in a handler", true, false, 0, 8},
      {"a later end counts last", false, false, 101, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    g_reports.clear();
    std::string order;
    auto fail = [&c] {
      if (c.not_a_std_error) throw 42;
      if (std::string(c.id).starts_with("length")) throw std::length_error("too long");
      throw std::bad_alloc();
    };
    int code = RunWithExitChain([&] {
      InstallExitHandler([&] { order += "kit;"; });
      InstallExitHandler([&] {
        order += "mark;";
        if (c.later_end != 0) EndModule(c.later_end);
      });
      InstallExitHandler([&] {
        order += "save;";
        if (c.in_handler) fail();
      });
      if (!c.in_handler) fail();
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(order, "save;mark;kit;");
    EXPECT_EQ(g_reports, std::vector<std::string>{"Error 8 (insufficient memory)"});
  }
}

// A sink that needs memory it cannot get does not turn the report into a crash.
TEST_F(ExitChainTest, AReportThatFailsInTurnStillEndsWithEight) {
  ScopedErrorReportSink failing({FailingSink, nullptr});
  bool kit_ran = false;
  int code = RunWithExitChain([&] {
    InstallExitHandler([&] { kit_ran = true; });
    throw std::bad_alloc();
  });
  EXPECT_EQ(code, 8);
  EXPECT_TRUE(kit_ran);
}

// The second escape ends the program there and then, with 8: no further handler runs.
TEST_F(ExitChainTest, ASecondEscapeInTheHandlersEndsAtOnceWithEight) {
  EXPECT_EXIT(
      {
        RunWithExitChain([] {
          InstallExitHandler([] { ::_exit(3); });  // would show that the chain went on
          InstallExitHandler([] { throw std::bad_alloc(); });
          throw std::bad_alloc();
        });
        ::_exit(4);
      },
      ::testing::ExitedWithCode(8), "");
}

}  // namespace
