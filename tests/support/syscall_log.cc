/*
 * Replaces entries of the file layer's call table with wrappers that note the call in a global
 * list and then carry it out. The list outlives the scope and is emptied by a new scope or by
 * ClearSyscallLog.
 */
#include "tests/support/syscall_log.h"

#include <algorithm>

namespace {

std::vector<std::string> g_log;

// The wrappers note a call before making it, so failed calls are listed too and errno stays as the
// real call left it.
void Note(const std::string& call, const char* path = nullptr) {
  g_log.push_back(path ? call + " " + BaseName(path) : call);
}

// Goes past the table, so faults planned earlier on the replaced calls do not act while the log
// lives.
const FileSyscalls& Real() { return RealFileSyscalls(); }

}  // namespace

void ClearSyscallLog() { g_log.clear(); }

ScopedSyscallLog::ScopedSyscallLog() {
  g_log.clear();
  FileSyscalls& sys = Sys();
  sys.open = [](const char* p, int f, mode_t m) { Note("open", p); return Real().open(p, f, m); };
  sys.read = [](int fd, void* d, size_t n) { Note("read"); return Real().read(fd, d, n); };
  sys.pread = [](int fd, void* d, size_t n, off_t o) {
    Note("pread");
    return Real().pread(fd, d, n, o);
  };
  sys.write = [](int fd, const void* d, size_t n) { Note("write"); return Real().write(fd, d, n); };
  sys.pwrite = [](int fd, const void* d, size_t n, off_t o) {
    Note("pwrite");
    return Real().pwrite(fd, d, n, o);
  };
  sys.ftruncate = [](int fd, off_t n) { Note("ftruncate"); return Real().ftruncate(fd, n); };
  sys.fstat = [](int fd, struct stat* st) { Note("fstat"); return Real().fstat(fd, st); };
  sys.close = [](int fd) { Note("close"); return Real().close(fd); };
  // Logged under the old name only.
  sys.rename = [](const char* a, const char* b) { Note("rename", a); return Real().rename(a, b); };
  sys.unlink = [](const char* p) { Note("unlink", p); return Real().unlink(p); };
  sys.lstat = [](const char* p, struct stat* st) { Note("lstat", p); return Real().lstat(p, st); };
  sys.opendir = [](const char* p) { Note("opendir", p); return Real().opendir(p); };
  sys.stat = [](const char* p, struct stat* st) { Note("stat", p); return Real().stat(p, st); };
  sys.readlink = [](const char* p, char* t, size_t n) {
    Note("readlink", p);
    return Real().readlink(p, t, n);
  };
  sys.access = [](const char* p, int how) { Note("access", p); return Real().access(p, how); };
  sys.lseek = [](int fd, off_t o, int w) { Note("lseek"); return Real().lseek(fd, o, w); };
  sys.set_status_flags = [](int fd, int f) {
    Note("set_status_flags");
    return Real().set_status_flags(fd, f);
  };
  sys.fsync = [](int fd) { Note("fsync"); return Real().fsync(fd); };
  sys.realpath = [](const char* p, char* r) { Note("realpath", p); return Real().realpath(p, r); };
}

// The live list, not a copy: later calls add to it.
const std::vector<std::string>& SyscallLog() { return g_log; }

int LoggedCalls(const std::string& entry) {
  return static_cast<int>(std::count(g_log.begin(), g_log.end(), entry));
}

// With "open a", "fstat", "read", "close" logged, asking between "open a" and "close" gives
// "fstat" and "read". If from is absent the result is empty; if to is absent it runs to the end of
// the log.
std::vector<std::string> LoggedBetween(const std::string& from, const std::string& to) {
  auto begin = std::find(g_log.begin(), g_log.end(), from);
  if (begin == g_log.end()) return {};
  auto end = std::find(begin + 1, g_log.end(), to);
  return std::vector<std::string>(begin + 1, end);
}

// A path without a slash comes back whole; one ending in a slash gives an empty string.
std::string BaseName(const char* path) {
  std::string p(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
