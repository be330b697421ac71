#include "hostio/file_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_mode.h"
#include "hostio/file_syscalls.h"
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
  struct stat created;  // as the file server gave it at the create
};

int64_t MonotonicNowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void PollWait(int watch_fd, int timeout_ms) {
  pollfd watch{watch_fd, POLLIN, 0};
  ::poll(&watch, watch_fd >= 0 ? 1 : 0, timeout_ms);
}

struct GuardState {
  std::vector<HeldLock> held;  // the locks this run created and has not released
  GuardWait wait = PollWait;
  GuardClock now_ms = MonotonicNowMs;
  GuardStats stats;
};

GuardState g_guard;

constexpr int kQuickRetries = 8;

// The run's inotify instance, made at its first wait for a lock and kept until it ends.
// Closing an instance that has had a watch makes the kernel wait for its marks to be
// torn down, about a millisecond or more; a run that closed one after every wait would
// spend that with its new lock held, while every other node waits for it. A child made
// by fork makes its own: a shared instance would share its watches too. One that could
// not be made (too many instances) is tried again at the next wait.
struct WatchInstance {
  int fd = -1;
  pid_t owner = 0;
};
WatchInstance g_watch_instance;

int InotifyOfThisRun() {
  pid_t self = ::getpid();
  if (g_watch_instance.owner != self || g_watch_instance.fd < 0) {
    g_watch_instance.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    g_watch_instance.owner = self;
  }
  return g_watch_instance.fd;
}

// An inotify watch on the game directory for names that go away (deleted, or renamed
// elsewhere), for the time one AcquireGuard waits; removing a watch costs next to
// nothing. Without inotify (too many watches, an old kernel) the steps alone find the
// lock gone.
class DirectoryWatch {
 public:
  DirectoryWatch() {
    int instance = InotifyOfThisRun();
    if (instance < 0) return;
    fd_ = instance;
    Drain();  // what an earlier watch left
    watch_ = ::inotify_add_watch(fd_, ".", IN_DELETE | IN_MOVED_FROM);
    if (watch_ < 0) fd_ = -1;
  }
  ~DirectoryWatch() {
    if (watch_ >= 0) ::inotify_rm_watch(fd_, watch_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  int fd() const { return fd_; }
  // Takes the events read so far off the descriptor, so the next wait sleeps again.
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    while (fd_ >= 0 && ::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

std::optional<LockIdentity> StatLock(const std::string& lock_name) {
  struct stat st;
  if (!LookUp(ResolveName(lock_name), st, lock_name)) return std::nullopt;
  return IdentityOf(st);
}

// A share may refuse an exclusive create (EACCES, EPERM, or ENOENT from sshfs) because a
// lock stood there that its holder deleted before the look that follows: such a refusal
// is tried again at once, and counts as a fault only when it comes this often in a row.
constexpr int kRefusalsThatAreAFault = 3;

bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == ENOENT; }

// Creates the lock if no entry of its name exists. A create that fails for any reason
// other than the lock being there ends the run.
bool TryCreateLock(const std::string& lock_name) {
  std::string path = ResolveName(lock_name);
  int fd = -1;
  for (int refusals = 0;;) {
    fd = Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    kNewFileMode);
    if (fd >= 0) break;
    int create_errno = errno;
    if (create_errno == EINTR) continue;
    if (create_errno == EEXIST) return false;
    // Whatever the error, a name that exists now is a lock someone holds.
    struct stat st;
    if (LookUp(path, st, lock_name)) return false;
    if (!IsRefusal(create_errno) || ++refusals == kRefusalsThatAreAFault) {
      FailFileOp(FileOp::Create, lock_name, create_errno);
    }
  }
  struct stat st;
  int stat_errno = Sys().fstat(fd, &st) == 0 ? 0 : errno;
  if (stat_errno != 0) {
    Sys().close(fd);
    Sys().unlink(path.c_str());
    FailFileOp(FileOp::Create, lock_name, stat_errno);
  }
  g_guard.held.push_back(HeldLock{lock_name, IdentityOf(st), st});
  if (Sys().close(fd) != 0 && errno != EINTR) {
    int close_errno = errno;
    g_guard.held.pop_back();
    Sys().unlink(path.c_str());
    FailFileOp(FileOp::Close, lock_name, close_errno);
  }
  return true;
}

// Deletes the lock only while it is still the file that was judged (stale, or ours). A
// lock goes by its presence and identity alone: its mode is never asked (a run under a
// strict umask may have left it read-only, and a chmod would change the change time
// that is its identity). A directory cannot be deleted; with report set that ends the
// run, and so does a look or a delete that fails; otherwise it is left. Someone else
// deleting it first is no failure. True when this call deleted it.
bool DeleteLockIf(const std::string& lock_name, const LockIdentity& expected, bool report) {
  std::string path = ResolveName(lock_name);
  struct stat st;
  if (report) {
    if (!LookUp(path, st, lock_name)) return false;
  } else if (Sys().lstat(path.c_str(), &st) != 0) {
    return false;
  }
  if (!(IdentityOf(st) == expected)) return false;
  if (S_ISDIR(st.st_mode)) {
    if (report) FailDos(dos::kAccessDenied, FileOp::Delete, lock_name);
    return false;
  }
  int result;
  do {
    result = Sys().unlink(path.c_str());
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno != ENOENT && report) FailFileOp(FileOp::Delete, lock_name, errno);
    return false;
  }
  return true;
}

[[noreturn]] void EndForMissingFile(std::string_view name) {
  std::string shown(name);
  LocalNotice(shown + " does not exist!");
  DosFile log = DosFile::Open(kErrorLogName, OpenMode::kCreate, Links::kRefuse);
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

void AcquireGuard(std::string_view name, bool must_exist) {
  if (must_exist && !FileExists(name)) EndForMissingFile(name);
  std::string lock_name = LockName(name);
  const int64_t started = g_guard.now_ms();
  std::optional<DirectoryWatch> watch;  // made at the first lock found standing
  std::optional<LockIdentity> counted;  // the lock whose time is being counted
  int64_t counted_since = 0;
  int waits = 0;
  int quick_retries = 0;
  while (!TryCreateLock(lock_name)) {
    if (!watch) {
      // Watching from before the next look, so a release in between still wakes us.
      watch.emplace();
      continue;
    }
    std::optional<LockIdentity> seen = StatLock(lock_name);
    // Released between the create and the look: try again at once, but a lock that
    // keeps coming back that way soon costs a step, so the wait stays bounded.
    if (!seen && quick_retries < kQuickRetries) {
      ++quick_retries;
      continue;
    }
    quick_retries = 0;
    int64_t now = g_guard.now_ms();
    if (!seen || !counted || !(*seen == *counted)) {
      counted = seen;
      counted_since = now;
    }
    if (now - started >= kMostGuardMs) FailDos(dos::kLockViolation, FileOp::Lock, name);
    g_guard.wait(watch->fd(), kGuardStepMs);
    watch->Drain();
    ++waits;
    if (counted && g_guard.now_ms() - counted_since >= kStaleMs) {
      if (DeleteLockIf(lock_name, *counted, true)) ++g_guard.stats.stale_breaks;
      counted.reset();
    }
  }
  GuardStats& stats = g_guard.stats;
  ++stats.acquired;
  stats.waits += waits;
  if (waits > stats.most_waits) stats.most_waits = waits;
  double took = static_cast<double>(g_guard.now_ms() - started);
  if (took > stats.longest_wait_ms) stats.longest_wait_ms = took;
}

void ReleaseGuard(std::string_view name) { ReleaseOwnLock(name, true); }

void SetGuardWait(GuardWait wait) { g_guard.wait = wait ? wait : PollWait; }

void SetGuardClock(GuardClock now_ms) { g_guard.now_ms = now_ms ? now_ms : MonotonicNowMs; }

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

bool HeldLockStat(std::string_view name, struct stat& st) {
  std::string lock_name = LockName(name);
  for (const HeldLock& lock : g_guard.held) {
    if (lock.lock_name != lock_name) continue;
    st = lock.created;
    return true;
  }
  return false;
}

GuardStats GuardStatistics() { return g_guard.stats; }

void ResetGuardStatistics() { g_guard.stats = GuardStats{}; }
