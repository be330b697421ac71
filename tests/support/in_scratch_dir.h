// Tests of code that works on files in the current directory, as the programs do in a
// game directory, and of operations that may end the program.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/syscall_faults.h"

// Runs each test with a scratch directory of its own as the current directory, and
// puts the old current directory back afterwards, and the file layer's system-call table
// too. A test that plans faults (tests/support/syscall_faults.h) holds its own
// ScopedSyscallFaults for them, so a plan made outside one fails.
class InScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  ScratchDir dir_;

 private:
  // The system-call table as found, put back after the test: a test may replace a call
  // outright (Sys().fstat = ...) without planning any fault.
  ScopedFileSyscalls table_;
  std::string old_cwd_;
};

// The exit code of the end the operation raised, or -1 when it returned.
int EndCode(const std::function<void()>& operation);

// The same, run in a child process whose file-size limit is zero, so that every write
// that would grow a file fails.
int EndCodeWithNoRoomToWrite(const std::function<void()>& operation);
// The same with a file-size limit of limit_bytes: a write that crosses it is short.
int EndCodeWithFileSizeLimit(rlim_t limit_bytes, const std::function<void()>& operation);
