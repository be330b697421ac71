#include "installer/install_console.h"

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "installer/menu.h"
#include "tests/support/process.h"

namespace {

std::string g_reports;
void CaptureReport(const std::string& text) { g_reports += text + "\n"; }

// The console on two pipes: the test types into `keys` and reads what the console wrote
// from `screen`.
class ConsoleOnPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleUseFds(keys_.read, screen_.write);
    g_reports.clear();
    SetErrorReportSink(CaptureReport);
  }
  void TearDown() override {
    SetErrorReportSink(nullptr);
    ConsoleUseFds(STDIN_FILENO, STDOUT_FILENO);
  }

  void Type(std::string_view bytes) { WriteAll(keys_.write, bytes); }
  void EndInput() { keys_.CloseWrite(); }
  std::string Screen() {
    screen_.CloseWrite();
    return ReadToEnd(screen_.read, 2000);
  }

  static int EndCode(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const ModuleEnd& end) {
      return end.exit_code;
    }
    return -1;
  }

  Pipe keys_;
  Pipe screen_;
};

TEST_F(ConsoleOnPipes, EveryLineEndAsATerminalDeliversIt) {
  Type("a\nb\r\nc\rd\r\n\r\n\n" + std::string(300, 'x') + "\nlast");
  EndInput();
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) lines.push_back(ConsoleReadLine());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "", std::string(255, 'x'),
                                             "last"}));
  EXPECT_EQ(EndCode([] { ConsoleReadLine(); }), 100);
  EXPECT_NE(g_reports.find("Error 100"), std::string::npos) << g_reports;
}

TEST_F(ConsoleOnPipes, CarriageReturnDoesNotWaitForItsLineFeed) {
  // With the LF still untyped, the line after a CR is already complete.
  Type("x\r");
  EXPECT_EQ(ConsoleReadLine(), "x");
  Type("\ny\n");
  EXPECT_EQ(ConsoleReadLine(), "y");
  Type("\r");
  EndInput();
  EXPECT_EQ(ConsoleReadLine(), "");
  EXPECT_EQ(EndCode([] { ConsoleReadLine(); }), 100);
}

TEST_F(ConsoleOnPipes, SequencesForClearColourAndLineEnd) {
  ConsoleClear();
  ConsoleSetColour(2);
  ConsoleSetColour(2);
  ConsoleWrite("hi");
  ConsoleLineEnd();
  ConsoleSetColour(10);
  ConsoleSetColour(1);
  ConsoleSetColour(14);
  EXPECT_EQ(Screen(),
            "\x1b[2J\x1b[H\x1b[0;32m\x1b[0;32mhi\n\x1b[1;32m\x1b[0;34m\x1b[1;33m");
}

TEST_F(ConsoleOnPipes, WriteToAClosedScreenFailsWith101) {
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  screen_.CloseRead();
  int code = EndCode([] { ConsoleWrite("lost"); });
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(code, 101);
  EXPECT_NE(g_reports.find("Error 101 writing standard output"), std::string::npos)
      << g_reports;
}

TEST_F(ConsoleOnPipes, AnswerIsFirstCharacterAndAnEmptyLineCostsTheNext) {
  Type("usomething\n\nignored whole\nq\n\n");
  EndInput();
  EXPECT_EQ(ReadAnswer(), 'u');
  EXPECT_EQ(ReadAnswer(), '\r');
  EXPECT_EQ(ReadAnswer(), 'q');
  // An empty line at the end still wants the line after it.
  EXPECT_EQ(EndCode([] { ReadAnswer(); }), 100);
}

TEST_F(ConsoleOnPipes, PauseThrowsAwayOneLine) {
  Type("typed before enter\nnext\n");
  WaitForEnter();
  EXPECT_EQ(ConsoleReadLine(), "next");
  EXPECT_EQ(Screen(), "\n\x1b[0;32m< ENTER >");
}

}  // namespace
