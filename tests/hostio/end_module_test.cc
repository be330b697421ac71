#include "hostio/end_module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ExitChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetExitChain(); }
  void TearDown() override { ResetExitChain(); }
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
    ResetExitChain();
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

}  // namespace
