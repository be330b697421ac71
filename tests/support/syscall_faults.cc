#include "tests/support/syscall_faults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/syscall_log.h"


namespace {

struct Fault {
  FaultedCall call;
  // Position in the scope's own count, not counted from the moment of planning.
  int nth;
  int error;
  size_t short_count;
  bool carried_out = false;
};

struct LookFault {
  std::string name;
  int error;
  int times;
};

struct Faults {
  std::vector<Fault> planned;
  // Indexed by FaultedCall, so a new kind there needs a larger array.
  int calls[5] = {};
  bool disk_full = false;
  std::vector<LookFault> looks;
  int dir_read_error = 0;
  int dir_read_times = 0;
};

Faults g_faults;
std::vector<Faults> g_outer_plans;  // one per live ScopedSyscallFaults, the innermost last

// The fault planned for this call, if any; counts the call.
const Fault* Due(FaultedCall call) {
  // Counted before the lookup, so the first call is number 1. The pointer returned goes into
  // planned and lasts only until that vector changes.
  int n = ++g_faults.calls[static_cast<int>(call)];
  for (const Fault& f : g_faults.planned) {
    if (f.call == call && f.nth == n) return &f;
  }
  return nullptr;
}

// How many of size bytes a write at offset may write, or -1 with errno set.
ssize_t Allowed(FaultedCall call, int fd, size_t size, off_t offset, const Fault** due) {
  if (const Fault* f = Due(call)) {
    *due = f;
    // The write goes ahead whole here; AnsweredWithError turns its result into the error
    // afterwards.
    if (f->carried_out) return static_cast<ssize_t>(size);
    if (f->error != 0) {
      errno = f->error;
      return -1;
    }
    return static_cast<ssize_t>(std::min(size, f->short_count));
  }
  if (!g_faults.disk_full) return static_cast<ssize_t>(size);
  struct stat st;
  size_t room = 0;
  // In a file of 100 bytes, a write of 30 at offset 90 has room for 10; at offset 100 or beyond it
  // has none and fails with ENOSPC.
  if (::fstat(fd, &st) == 0 && offset < st.st_size) {
    room = std::min(size, static_cast<size_t>(st.st_size - offset));
  }
  if (room == 0 && size > 0) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(room);
}

// A call carried out and then answered with the fault's error.
ssize_t AnsweredWithError(ssize_t result, const Fault* due) {
  // A write that really failed keeps its own errno.
  if (result < 0 || !due || !due->carried_out) return result;
  errno = due->error;
  return -1;
}

ssize_t FaultyPwrite(int fd, const void* data, size_t size, off_t offset) {
  const Fault* due = nullptr;
  ssize_t allowed = Allowed(FaultedCall::kPwrite, fd, size, offset, &due);
  if (allowed < 0) return -1;
  return AnsweredWithError(
      RealFileSyscalls().pwrite(fd, data, static_cast<size_t>(allowed), offset), due);
}

ssize_t FaultyWrite(int fd, const void* data, size_t size) {
  const Fault* due = nullptr;
  // write takes no offset, so the descriptor's position is used; lseek is called directly, past
  // the table.
  ssize_t allowed = Allowed(FaultedCall::kWrite, fd, size, ::lseek(fd, 0, SEEK_CUR), &due);
  if (allowed < 0) return -1;
  return AnsweredWithError(RealFileSyscalls().write(fd, data, static_cast<size_t>(allowed)),
                           due);
}

int FaultyClose(int fd) {
  const Fault* due = Due(FaultedCall::kClose);
  // Closed for real even when a fault is due, so a planned failure does not leak the descriptor.
  int result = RealFileSyscalls().close(fd);
  if (!due) return result;
  errno = due->error;
  return -1;
}

int FaultyLstat(const char* path, struct stat* st) {
  for (LookFault& f : g_faults.looks) {
    // Spent entries (0) are passed over and -1 never runs down; the first live entry for a name
    // wins.
    if (f.times == 0 || f.name != BaseName(path)) continue;
    if (f.times > 0) --f.times;
    errno = f.error;
    return -1;
  }
  return RealFileSyscalls().lstat(path, st);
}

dirent* FaultyReaddir(DIR* dir) {
  if (g_faults.dir_read_times != 0) {
    if (g_faults.dir_read_times > 0) --g_faults.dir_read_times;
    errno = g_faults.dir_read_error;
    return nullptr;
  }
  return RealFileSyscalls().readdir(dir);
}

int FaultyFtruncate(int fd, off_t size) {
  if (const Fault* f = Due(FaultedCall::kFtruncate)) {
    errno = f->error;
    return -1;
  }
  return RealFileSyscalls().ftruncate(fd, size);
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  if (const Fault* f = Due(FaultedCall::kOpen)) {
    errno = f->error;
    return -1;
  }
  return RealFileSyscalls().open(path, flags, mode);
}

void Install() {
  // An empty stack means no scope is there to put the table back.
  if (g_outer_plans.empty()) ADD_FAILURE() << "a fault planned outside a ScopedSyscallFaults";
  FileSyscalls& sys = Sys();
  sys.pwrite = FaultyPwrite;
  sys.write = FaultyWrite;
  sys.ftruncate = FaultyFtruncate;
  sys.open = FaultyOpen;
  sys.close = FaultyClose;
  sys.lstat = FaultyLstat;
  sys.readdir = FaultyReaddir;
}

}  // namespace

void FailNthCall(FaultedCall call, int nth, int error, size_t short_count) {
  // With 3 calls already counted, nth 2 is stored as 5, which Due matches on the second call from
  // now.
  g_faults.planned.push_back(
      Fault{call, g_faults.calls[static_cast<int>(call)] + nth, error, short_count});
  Install();
}

void FailNthCallAfterDoingIt(FaultedCall call, int nth, int error) {
  g_faults.planned.push_back(
      Fault{call, g_faults.calls[static_cast<int>(call)] + nth, error, 0, true});
  Install();
}

void FailLooksAt(const std::string& name, int error, int times) {
  g_faults.looks.push_back(LookFault{name, error, times});
  Install();
}

void FailDirectoryReads(int error, int times) {
  g_faults.dir_read_error = error;
  g_faults.dir_read_times = times;
  Install();
}

int CallsSoFar(FaultedCall call) { return g_faults.calls[static_cast<int>(call)]; }

void MakeDiskFull() {
  g_faults.disk_full = true;
  Install();
}

ScopedSyscallFaults::ScopedSyscallFaults() {
  g_outer_plans.push_back(std::exchange(g_faults, Faults{}));
}

ScopedSyscallFaults::~ScopedSyscallFaults() {
  // table_ is destroyed after this body, so the plan goes back first and the table after it.
  g_faults = std::move(g_outer_plans.back());
  g_outer_plans.pop_back();
}
