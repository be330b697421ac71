// Every file-system and socket call of the host interface goes through its table
// (hostio/file_syscalls.h, hostio/socket_syscalls.h): a simulated file server or a fault
// plan sees all of them only so. This reads the host interface's library as built and
// fails when any other object file calls one of those functions itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace {

// The calls that reach a file, a directory or a socket.
const std::set<std::string> kWatched = {
    "open", "open64", "openat", "creat", "read", "pread", "pread64", "write", "pwrite",
    "pwrite64", "ftruncate", "ftruncate64", "truncate", "fstat", "fstat64", "close",
    "rename", "renameat", "unlink", "unlinkat", "lstat", "lstat64", "stat", "stat64",
    "__xstat", "__lxstat", "__fxstat", "opendir", "fdopendir", "readdir", "readdir64",
    "closedir", "rewinddir", "readlink", "access", "lseek", "lseek64", "fcntl", "fcntl64",
    "fsync", "fdatasync", "realpath", "getcwd", "mkdir", "rmdir", "link", "symlink",
    "chmod", "fchmod", "dup", "dup2", "fopen", "fopen64", "flock", "socket", "bind",
    "connect", "sendto", "sendmsg", "send", "recvmsg", "recv", "recvfrom", "accept",
    "accept4", "listen",
};

// The tables themselves, and the directory stream that stands behind the file table's
// directory entries in place of the C library's.
const std::set<std::string> kTables = {"file_syscalls.cc.o", "socket_syscalls.cc.o",
                                       "dir_stream.cc.o"};

// Calls that never touch the game directory: writing the program's own standard output
// and error, and the fault handler putting a terminal's file status flags back.
const std::set<std::pair<std::string, std::string>> kAllowed = {
    {"program_info.cc.o", "write"},
    {"stderr_text.cc.o", "write"},
    {"fault_restore.cc.o", "fcntl"},
};

TEST(SyscallTables, HostInterfaceCallsFilesAndSocketsOnlyThroughTheTables) {
  std::string command = std::string("nm -u -A ") + KELVARN_BIN_DIR + "/libhostio.a 2>&1";
  FILE* nm = ::popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int objects_with_tables = 0;
  std::set<std::string> outside;
  while (std::fgets(line, sizeof line, nm)) {
    // "libhostio.a:names.cc.o:                 U lstat"
    std::string text(line);
    size_t first = text.find(':');
    size_t second = text.find(':', first + 1);
    size_t u = text.rfind(" U ");
    if (first == std::string::npos || second == std::string::npos || u == std::string::npos) {
      continue;
    }
    std::string object = text.substr(first + 1, second - first - 1);
    std::string symbol = text.substr(u + 3);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == ' ')) symbol.pop_back();
    if (size_t at = symbol.find('@'); at != std::string::npos) symbol.resize(at);
    if (!kWatched.count(symbol)) continue;
    if (kTables.count(object)) {
      ++objects_with_tables;
      continue;
    }
    if (kAllowed.count({object, symbol})) continue;
    outside.insert(object + " calls " + symbol);
  }
  ASSERT_EQ(::pclose(nm), 0) << "nm could not read the library";
  // The tables call the real functions, so their own objects must show up here: if they
  // do not, nm found nothing and the check below would pass for the wrong reason.
  EXPECT_GT(objects_with_tables, 10);
  for (const std::string& call : outside) ADD_FAILURE() << call << " outside the tables";
}

}  // namespace
