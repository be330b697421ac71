#include "hostio/file_guard.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/local_notice.h"
#include "hostio/names.h"

namespace {

// Which file a lock name stands for at one moment. A lock released and created again
// may get the same inode number back; its change time then differs.
struct LockIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  bool operator==(const LockIdentity& o) const {
    return device == o.device && inode == o.inode && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

LockIdentity IdentityOf(const struct stat& st) {
  return LockIdentity{st.st_dev, st.st_ino, st.st_ctim};
}

struct HeldLock {
  std::string lock_name;
  LockIdentity identity;
};

void PollSleep(int ms) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    ::poll(nullptr, 0, static_cast<int>(left.count()) + 1);
  }
}

struct GuardState {
  std::vector<HeldLock> held;  // the locks this run created and has not released
  void (*sleep_ms)(int) = PollSleep;
  GuardStats stats;
};

GuardState g_guard;

constexpr int kQuickRetries = 8;

std::optional<LockIdentity> StatLock(const std::string& lock_name) {
  struct stat st;
  if (::lstat(ResolveName(lock_name).c_str(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

// Creates the lock if no entry of its name exists. A create that fails for any reason
// other than the lock being there ends the run.
bool TryCreateLock(const std::string& lock_name) {
  std::string path = ResolveName(lock_name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    FailFileOp(FileOp::Create, lock_name, errno);
  }
  struct stat st;
  int stat_errno = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (stat_errno != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    FailFileOp(FileOp::Create, lock_name, stat_errno);
  }
  g_guard.held.push_back(HeldLock{lock_name, IdentityOf(st)});
  if (::close(fd) != 0 && errno != EINTR) {
    int close_errno = errno;
    g_guard.held.pop_back();
    ::unlink(path.c_str());
    FailFileOp(FileOp::Close, lock_name, close_errno);
  }
  return true;
}

// Deletes the lock only while it is still the file that was judged (stale, or ours). A
// read-only or directory entry cannot be deleted (DOS rules); with report set that ends
// the run, otherwise it is left. Someone else deleting it first is no failure. True when
// this call deleted it.
bool DeleteLockIf(const std::string& lock_name, const LockIdentity& expected, bool report) {
  std::string path = ResolveName(lock_name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!(IdentityOf(st) == expected)) return false;
  if (S_ISDIR(st.st_mode) || IsReadOnly(path)) {
    if (report) FailDos(dos::kAccessDenied, FileOp::Delete, lock_name);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    if (errno != ENOENT && report) FailFileOp(FileOp::Delete, lock_name, errno);
    return false;
  }
  return true;
}

[[noreturn]] void EndForMissingFile(std::string_view name) {
  std::string shown(name);
  LocalNotice(shown + " does not exist!");
  DosFile log = DosFile::Open("error.log", OpenMode::kCreate);
  log.Write(shown + " Did Not Exist!\r\n");
  log.Close();
  EndModule(0);
}

void ReleaseOwnLock(std::string_view name, bool report) {
  std::string lock_name = LockName(name);
  for (size_t i = 0; i < g_guard.held.size(); ++i) {
    if (g_guard.held[i].lock_name != lock_name) continue;
    HeldLock lock = g_guard.held[i];
    g_guard.held.erase(g_guard.held.begin() + static_cast<long>(i));
    DeleteLockIf(lock.lock_name, lock.identity, report);
    return;
  }
}

}  // namespace

std::string LockName(std::string_view name) {
  std::string lock(name);
  if (!lock.empty()) lock.back() = 'X';
  return lock;
}

void AcquireGuard(std::string_view name, bool must_exist) {
  if (must_exist && !FileExists(name)) EndForMissingFile(name);
  std::string lock_name = LockName(name);
  auto started = std::chrono::steady_clock::now();
  std::optional<LockIdentity> counted;  // the lock whose waits are being counted
  int same_waits = 0;
  int waits = 0;
  int quick_retries = 0;
  while (!TryCreateLock(lock_name)) {
    std::optional<LockIdentity> seen = StatLock(lock_name);
    // Released between the create and the look: try again at once, but a lock that
    // keeps coming back that way soon costs a step, so the wait stays bounded.
    if (!seen && quick_retries < kQuickRetries) {
      ++quick_retries;
      continue;
    }
    quick_retries = 0;
    if (!seen || !counted || !(*seen == *counted)) {
      counted = seen;
      same_waits = 0;
    }
    if (waits >= kMostGuardWaits) FailDos(dos::kLockViolation, FileOp::Lock, name);
    g_guard.sleep_ms(kGuardStepMs);
    ++waits;
    ++same_waits;
    if (counted && same_waits >= kStaleWaits) {
      if (DeleteLockIf(lock_name, *counted, true)) ++g_guard.stats.stale_breaks;
      counted.reset();
      same_waits = 0;
    }
  }
  GuardStats& stats = g_guard.stats;
  ++stats.acquired;
  stats.waits += waits;
  if (waits > stats.most_waits) stats.most_waits = waits;
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                          started).count();
  if (took > stats.longest_wait_ms) stats.longest_wait_ms = took;
}

void ReleaseGuard(std::string_view name) { ReleaseOwnLock(name, true); }

void SetGuardSleep(void (*sleep_ms)(int ms)) { g_guard.sleep_ms = sleep_ms ? sleep_ms : PollSleep; }

GuardHold::GuardHold(std::string_view name, bool must_exist) : name_(name) {
  AcquireGuard(name, must_exist);
  held_ = true;
}

GuardHold::~GuardHold() {
  if (held_) ReleaseOwnLock(name_, false);
}

void GuardHold::Release() {
  held_ = false;
  ReleaseGuard(name_);
}

GuardStats GuardStatistics() { return g_guard.stats; }

void ResetGuardStatistics() { g_guard.stats = GuardStats{}; }
