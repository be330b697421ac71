#include "tests/support/syscall_faults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hostio/file_syscalls.h"

namespace {

struct Fault {
  FaultedCall call;
  int nth;
  int error;
  size_t short_count;
};

struct Faults {
  std::vector<Fault> planned;
  int calls[4] = {};
  bool disk_full = false;
};

Faults g_faults;

// The fault planned for this call, if any; counts the call.
const Fault* Due(FaultedCall call) {
  int n = ++g_faults.calls[static_cast<int>(call)];
  for (const Fault& f : g_faults.planned) {
    if (f.call == call && f.nth == n) return &f;
  }
  return nullptr;
}

// How many of size bytes a write at offset may write, or -1 with errno set.
ssize_t Allowed(FaultedCall call, int fd, size_t size, off_t offset) {
  if (const Fault* f = Due(call)) {
    if (f->error != 0) {
      errno = f->error;
      return -1;
    }
    return static_cast<ssize_t>(std::min(size, f->short_count));
  }
  if (!g_faults.disk_full) return static_cast<ssize_t>(size);
  struct stat st;
  size_t room = 0;
  if (::fstat(fd, &st) == 0 && offset < st.st_size) {
    room = std::min(size, static_cast<size_t>(st.st_size - offset));
  }
  if (room == 0 && size > 0) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(room);
}

ssize_t FaultyPwrite(int fd, const void* data, size_t size, off_t offset) {
  ssize_t allowed = Allowed(FaultedCall::kPwrite, fd, size, offset);
  if (allowed < 0) return -1;
  return RealFileSyscalls().pwrite(fd, data, static_cast<size_t>(allowed), offset);
}

ssize_t FaultyWrite(int fd, const void* data, size_t size) {
  ssize_t allowed = Allowed(FaultedCall::kWrite, fd, size, ::lseek(fd, 0, SEEK_CUR));
  if (allowed < 0) return -1;
  return RealFileSyscalls().write(fd, data, static_cast<size_t>(allowed));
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
  FileSyscalls& sys = Sys();
  sys.pwrite = FaultyPwrite;
  sys.write = FaultyWrite;
  sys.ftruncate = FaultyFtruncate;
  sys.open = FaultyOpen;
}

}  // namespace

void FailNthCall(FaultedCall call, int nth, int error, size_t short_count) {
  g_faults.planned.push_back(
      Fault{call, g_faults.calls[static_cast<int>(call)] + nth, error, short_count});
  Install();
}

void MakeDiskFull() {
  g_faults.disk_full = true;
  Install();
}

void ClearSyscallFaults() {
  g_faults = Faults{};
  RestoreFileSyscalls();
}
