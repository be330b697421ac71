/*
 * Checks the console's reads and writes byte for byte over pipes. Input tests queue keys before
 * reading, since a read on an empty open pipe would block. Once the keys pipe is closed and
 * drained, a further read ends the program, and EndCode returns its code.
 */
#include "installer/install_console.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/console_on_pipes.h"
#include "tests/support/process_state.h"

namespace {

TEST_F(ConsoleOnPipes, EveryLineEndAsATerminalDeliversIt) {
  Type("a\nb\r\nc\rd\r\n\r\n\n" + std::string(300, 'x') + "\nlast");
  EndInput();
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) lines.push_back(ConsoleReadLine());
  // Of the 300 x's, 45 are dropped, not returned as another line.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "", std::string(255, 'x'),
                                             "last"}));
  EXPECT_EQ(EndCode([] { ConsoleReadLine(); }), 100);
  EXPECT_NE(CapturedReports().find("Error 100"), std::string::npos) << CapturedReports();
}

TEST_F(ConsoleOnPipes, CarriageReturnDoesNotWaitForItsLineFeed) {
  // With the LF still untyped, the line after a CR is already complete.
  Type("x\r");
  EXPECT_EQ(ConsoleReadLine(), "x");
  // The leading LF belongs to the CR already read, so no empty line precedes "y".
  Type("\ny\n");
  EXPECT_EQ(ConsoleReadLine(), "y");
  Type("\r");
  EndInput();
  EXPECT_EQ(ConsoleReadLine(), "");
  EXPECT_EQ(EndCode([] { ConsoleReadLine(); }), 100);
}

TEST_F(ConsoleOnPipes, SequencesForClearColorAndLineEnd) {
  ConsoleClear();
  ConsoleSetColor(2);
  // Repeating a colour sends its sequence again.
  ConsoleSetColor(2);
  ConsoleWrite("hi");
  ConsoleLineEnd();
  // 10 is 8 + 2: bright (1;) with the same 32 as colour 2.
  ConsoleSetColor(10);
  ConsoleSetColor(1);
  ConsoleSetColor(14);
  EXPECT_EQ(Screen(),
            "\x1b[2J\x1b[H\x1b[0;32m\x1b[0;32mhi\n\x1b[1;32m\x1b[0;34m\x1b[1;33m");
}

TEST_F(ConsoleOnPipes, WriteToAClosedScreenFailsWith101) {
  int code;
  {
    // Unignored, SIGPIPE would kill the test before the write could return an error.
    ScopedSignalHandler no_pipe_signal(SIGPIPE, SIG_IGN);
    screen_.CloseRead();
    code = EndCode([] { ConsoleWrite("lost"); });
  }
  EXPECT_EQ(code, 101);
  EXPECT_NE(CapturedReports().find("Error 101 writing standard output"), std::string::npos)
      << CapturedReports();
}

}  // namespace
