#include "installer/menu.h"

#include <gtest/gtest.h>

#include "tests/installer/console_on_pipes.h"

namespace {

using MenuInput = ConsoleOnPipes;

TEST_F(MenuInput, AnswerIsFirstCharacterAndAnEmptyLineCostsTheNext) {
  Type("usomething\n\nignored whole\nq\n\n");
  EndInput();
  EXPECT_EQ(ReadAnswer(), 'u');
  EXPECT_EQ(ReadAnswer(), '\r');
  EXPECT_EQ(ReadAnswer(), 'q');
  // An empty line at the end still wants the line after it.
  EXPECT_EQ(EndCode([] { ReadAnswer(); }), 100);
}

TEST_F(MenuInput, PauseThrowsAwayOneLine) {
  Type("typed before enter\nnext\n");
  WaitForEnter();
  EXPECT_EQ(ConsoleReadLine(), "next");
  EXPECT_EQ(Screen(), "\n\x1b[0;32m< ENTER >");
}

}  // namespace
