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

TEST_F(ExitChainTest, HandlersSeeThatTheyAreRunning) {
  bool seen = false;
  RunWithExitChain([&] { InstallExitHandler([&] { seen = ExitHandlersRunning(); }); });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ExitHandlersRunning());
}

}  // namespace
