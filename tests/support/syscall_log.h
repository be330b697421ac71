// Every call the file layer makes through its seam (hostio/file_syscalls.h), logged in
// order as "call name" ("lstat player.daX", "open player.dat", "opendir .", "fstat",
// "pread", ...), so a test can count what one step asks of the file system. The calls
// are carried out for real. The log is kept after its scope ends, to be read.
#pragma once

#include <string>
#include <vector>

#include "hostio/file_syscalls.h"

// Logs from an empty log while it lives; its end puts the table back as it found it.
class ScopedSyscallLog {
 public:
  ScopedSyscallLog();
  ScopedSyscallLog(const ScopedSyscallLog&) = delete;
  ScopedSyscallLog& operator=(const ScopedSyscallLog&) = delete;

 private:
  ScopedFileSyscalls table_;
};
// Forgets what was logged so far (a step's set-up), logging on.
void ClearSyscallLog();
const std::vector<std::string>& SyscallLog();
// How many logged calls are exactly entry.
int LoggedCalls(const std::string& entry);
// The calls logged after the first `from` and before the first `to` after it.
std::vector<std::string> LoggedBetween(const std::string& from, const std::string& to);

// The last part of a path, as the log and the planned faults name files.
std::string BaseName(const char* path);
