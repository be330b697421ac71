// Every call the file layer makes through its seam (hostio/file_syscalls.h), logged in
// order as "call name" ("lstat player.daX", "open player.dat", "opendir .", "fstat",
// "pread", ...), so a test can count what one step asks of the file system. The calls
// are carried out for real. StopSyscallLog (or ClearSyscallFaults) puts the plain table
// back.
#pragma once

#include <string>
#include <vector>

void StartSyscallLog();
void StopSyscallLog();
const std::vector<std::string>& SyscallLog();
// How many logged calls are exactly entry.
int LoggedCalls(const std::string& entry);
// The calls logged after the first `from` and before the first `to` after it.
std::vector<std::string> LoggedBetween(const std::string& from, const std::string& to);
