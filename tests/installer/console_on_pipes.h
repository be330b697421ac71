// The installer's console on two pipes: a test types into the keys pipe and reads what
// the console wrote from the screen pipe. Error reports are captured (program_end.h).
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "installer/install_console.h"
#include "tests/installer/program_end.h"
#include "tests/support/process.h"

class ConsoleOnPipes : public ::testing::Test {
 protected:

  void Type(std::string_view bytes) { WriteAll(keys_.write, bytes); }
  void EndInput() { keys_.CloseWrite(); }
  // Everything written so far; the console writes nothing more afterwards.
  std::string Screen() {
    screen_.CloseWrite();
    return ReadToEnd(screen_.read, 2000);
  }

  Pipe keys_;
  Pipe screen_;
  ScopedConsoleFds console_{keys_.read, screen_.write};
  ScopedCapturedReports reports_;
};
