#include "installer/list_turn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "hostio/dos_error.h"
#include "hostio/file_guard.h"  // the lock protocol's step and bound
#include "hostio/file_syscalls.h"
#include "hostio/game_files.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"

namespace {

// The list opened only to be locked: for writing where it may be (a lock over NFS is an
// fcntl lock on the server, which wants that), else for reading. -1 for no regular file.
int OpenForLock(const std::string& path, struct stat& st) {
  int fd = -1;
  for (int flags : {O_RDWR, O_RDONLY}) {
    do {
      fd = Sys().open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
  }
  if (fd < 0) return -1;
  if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Sys().close(fd);
    return -1;
  }
  return fd;
}

enum class Taken { kYes, kUnsupported };

// Ends the program with 33 when the turn does not come within the bound.
Taken TakeLock(int fd, int64_t started) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Taken::kYes;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Taken::kUnsupported;
    if (MonotonicClockMs() - started >= kMostGuardMs) {
      FailDos(dos::kLockViolation, FileOp::Lock, kModuleListName);
    }
    ::poll(nullptr, 0, kGuardStepMs);
  }
}

// True when the list's name still refers to the file locked (through a link, too).
bool StillNamed(const std::string& path, const struct stat& locked) {
  struct stat now;
  if (Sys().stat(path.c_str(), &now) != 0) return false;
  return now.st_dev == locked.st_dev && now.st_ino == locked.st_ino;
}

}  // namespace

ListTurn::ListTurn() {
  const int64_t started = MonotonicClockMs();
  for (;;) {
    if (MonotonicClockMs() - started >= kMostGuardMs) {
      FailDos(dos::kLockViolation, FileOp::Lock, kModuleListName);
    }
    std::string path = ResolveName(kModuleListName);
    struct stat st;
    fd_ = OpenForLock(path, st);
    if (fd_ < 0) return;
    if (TakeLock(fd_, started) == Taken::kUnsupported) {
      Sys().close(fd_);
      fd_ = -1;
      return;
    }
    if (StillNamed(path, st)) return;
    // Another installer replaced the list while this one waited.
    Sys().close(fd_);
    fd_ = -1;
  }
}

ListTurn::~ListTurn() {
  if (fd_ >= 0) Sys().close(fd_);
}

void TakeTurnOnNewList(int fd) { (void)TakeLock(fd, MonotonicClockMs()); }
