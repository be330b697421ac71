#include "hostio/file_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/create_refusal.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_mode.h"
#include "hostio/file_syscalls.h"
#include "hostio/local_notice.h"
#include "hostio/lock_handover.h"
#include "hostio/monotonic_clock.h"
#include "hostio/mutation.h"
#include "hostio/names.h"
#include "hostio/socket_syscalls.h"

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
  std::string path;  // the spelling it was created by
  LockIdentity identity;
  struct stat created;  // as the file server gave it at the create
  std::string key;      // its name among this machine's runs
  std::optional<int64_t> run_began;  // set when it was handed over to this run
  int place = -1;       // this run's place in the line while it waited, if it had one
  int line_fd = -1;     // the line's socket, when this run brought it from the line
};

// The plain bounded wait, for a program that installs none (the door kit installs its
// event loop's, which also flushes, draws and sees the ending signals).
void PollWait(void*, int watch_fd, int timeout_ms) {
  pollfd watch{watch_fd, POLLIN, 0};
  ::poll(&watch, watch_fd >= 0 ? 1 : 0, timeout_ms);
}

// What one run holds and has done. One per thread: a test that runs several nodes in
// one process, one thread each, gives each node its own, as separate processes have.
struct GuardState {
  std::vector<HeldLock> held;  // the locks this run created and has not released
  GuardStats stats;
};

// How the guard waits and tells the time, for the whole process.
struct GuardSeams {
  GuardWait wait = {PollWait, nullptr};
  GuardClock now_ms = MonotonicClockMs;  // the real clock: its steps bound waits
};

thread_local GuardState g_guard;
GuardSeams g_seams;

constexpr int kQuickRetries = 8;
// A pause is one step long; one step more covers a pause bound just before our look.
constexpr int kMostPausedSteps = 2;

std::optional<LockIdentity> StatLock(const std::string& path, const std::string& lock_name) {
  struct stat st;
  if (!LookUp(path, st, lock_name)) return std::nullopt;
  return IdentityOf(st);
}

bool DeleteLockIf(const std::string& lock_name, const std::string& path,
                  const LockIdentity& expected, bool report);

// Creates the lock at path if no entry of that name exists. False when the lock stands,
// or stood at the create and has gone since (the caller looks again). A create that
// fails for any other reason ends the run.
bool TryCreateLock(const std::string& lock_name, const std::string& path) {
  int fd = -1;
  for (;;) {
    fd = Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    kNewFileMode);
    if (fd >= 0) break;
    int create_errno = errno;
    if (create_errno == EINTR) continue;
    if (create_errno == EEXIST) return false;
    if (IsRefusal(create_errno) && Mutated(Mutation::kRefusedCreateAsAbsent)) {
      g_guard.held.push_back(HeldLock{lock_name, path, LockIdentity{}, {}, {}, {}, -1});
      return true;
    }
    // Whatever the error, a name that exists now is a lock someone holds.
    struct stat st;
    if (LookUp(path, st, lock_name)) return false;
    if (!IsRefusal(create_errno) || DirectoryRefusesCreates(path)) {
      FailFileOp(FileOp::Create, lock_name, create_errno);
    }
    return false;
  }
  struct stat st;
  int stat_errno = Sys().fstat(fd, &st) == 0 ? 0 : errno;
  if (stat_errno != 0) {
    Sys().close(fd);
    Sys().unlink(path.c_str());
    FailFileOp(FileOp::Create, lock_name, stat_errno);
  }
  g_guard.held.push_back(HeldLock{lock_name, path, IdentityOf(st), st, {}, {}, -1});
  if (Sys().close(fd) != 0 && errno != EINTR) {
    int close_errno = errno;
    g_guard.held.pop_back();
    // Still by its identity: a run that stopped here may have lost the lock meanwhile.
    DeleteLockIf(lock_name, path, IdentityOf(st), false);
    FailFileOp(FileOp::Close, lock_name, close_errno);
  }
  return true;
}

// Deletes the lock at path only while it is still the file that was judged (stale, or
// ours). A lock goes by its presence and identity alone: its mode is never asked (a run
// under a strict umask may have left it read-only, and a chmod would change the change
// time that is its identity). A directory cannot be deleted; with report set that ends
// the run, and so does a look or a delete that fails; otherwise it is left. Someone else
// deleting it first is no failure. True when this call deleted it.
bool DeleteLockIf(const std::string& lock_name, const std::string& path,
                  const LockIdentity& expected, bool report) {
  struct stat st;
  if (report) {
    if (!LookUp(path, st, lock_name)) return false;
  } else if (Sys().lstat(path.c_str(), &st) != 0) {
    return false;
  }
  if (!(IdentityOf(st) == expected) && !Mutated(Mutation::kDeleteLockWithoutLook)) return false;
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

// The sockets a release passes on to the next waiter. Whatever the release comes to
// without passing them (a lock that is not ours any more, a failed delete that ends the
// run), they are closed, so no pause or line name stays bound for the rest of the run.
struct HandOverSockets {
  int pause_fd = -1;
  int line_fd = -1;
  ~HandOverSockets() {
    if (pause_fd >= 0) Sockets().close(pause_fd);
    if (line_fd >= 0) Sockets().close(line_fd);
  }
};

// After the delete, the next waiter on this machine is woken; a run of hand-overs that
// has kept the lock taken long enough ends with a pause, bound before the delete so that
// no run here can take the lock in between.
void ReleaseOwnLock(std::string_view name, bool report) {
  std::string lock_name = LockName(name);
  for (size_t i = 0; i < g_guard.held.size(); ++i) {
    if (g_guard.held[i].lock_name != lock_name) continue;
    HeldLock lock = g_guard.held[i];
    g_guard.held.erase(g_guard.held.begin() + static_cast<long>(i));
    int64_t now = g_seams.now_ms();
    HandOverNote note{lock.run_began.value_or(now), false};
    note.pause = lock.run_began && now - *lock.run_began >= kHandOverRunMs;
    HandOverSockets sockets{note.pause ? BeginPause(lock.key) : -1, lock.line_fd};
    if (note.pause && sockets.pause_fd < 0) note = HandOverNote{now, false};
    if (!DeleteLockIf(lock.lock_name, lock.path, lock.identity, report)) return;
    // A waiter binds the line's name before its place, so a free name means nobody
    // here waits (one binding it now looks at the lock itself before it sleeps).
    if (lock.place < 0 && lock.line_fd < 0 && !LineWaiting(lock.key)) return;
    int pause_fd = std::exchange(sockets.pause_fd, -1);
    int line_fd = std::exchange(sockets.line_fd, -1);
    if (PassOn(lock.key, lock.place + 1, note, pause_fd, line_fd)) {
      ++g_guard.stats.handed_over;
      if (note.pause) ++g_guard.stats.pauses;
    }
    return;
  }
}

// The listing that spells the lock for one create, and the guarded file with it.
struct Spelled {
  std::string lock_path;
  GuardedFile file;
};

Spelled SpellForCreate(std::string_view name, const std::string& lock_name) {
  DirectoryListing listing = DirectoryListing::Read(lock_name);
  Spelled s;
  s.lock_path = listing.Spelling(lock_name);
  s.file.path = listing.Spelling(name);
  s.file.listed = listing.Lists(s.file.path);
  return s;
}

}  // namespace

GuardedFile AcquireGuard(std::string_view name, bool must_exist) {
  std::string lock_name = LockName(name);
  const std::string key = LockKey(lock_name);
  const int64_t started = g_seams.now_ms();
  std::optional<WaitingPlace> place;   // taken at the first lock found standing
  std::optional<LockIdentity> counted;  // the lock whose time is being counted
  int64_t counted_since = 0;
  int waits = 0;
  int quick_retries = 0;
  std::optional<HandOverNote> handed;  // the note that woke this run for this create
  bool fresh_run = false;              // handed a pause: its own run begins afresh
  int paused_steps = 0;                // steps in a row held off by a pause
  Spelled spelled;
  bool first = true;
  // While runs here wait for the lock, a newcomer joins their line and watches the lock
  // as it spells it, with no listing and no create that could only fail; a lock it
  // finds absent it tries for at once.
  bool in_turn = false;
  if (LineWaiting(key)) {
    place.emplace(key, true);
    in_turn = place->fd() >= 0;
    spelled.lock_path = lock_name;
  }

  auto wait_step = [&](int fd) {
    if (g_seams.now_ms() - started >= kMostGuardMs) {
      FailDos(dos::kLockViolation, FileOp::Lock, name);
    }
    g_seams.wait.wait(g_seams.wait.context, fd, kGuardStepMs);
    ++waits;
  };

  for (;;) {
    if (!in_turn) {
      // An attempt: the names spelled afresh, then the exclusive create.
      spelled = SpellForCreate(name, lock_name);
      if (first && must_exist && !spelled.file.listed) {
        struct stat st;
        if (!LookUp(spelled.file.path, st, name)) EndForMissingFile(name);
        spelled.file.listed = true;
      }
      first = false;
      // A real pause lasts one step; a pause name that stays bound longer is nobody's
      // pause (any local user can bind an abstract name), so it is no reason to wait on.
      bool paused = !handed && paused_steps < kMostPausedSteps && PauseInForce(key);
      paused_steps = paused ? paused_steps + 1 : 0;
      if (!paused && TryCreateLock(lock_name, spelled.lock_path)) break;
      handed.reset();
      // In the line from before the next look, so a release in between still wakes us.
      if (!place) place.emplace(key);
      if (paused) {
        // Another run keeps the lock absent for other machines: no create this step.
        wait_step(place->fd());
        handed = place->Take();
        continue;
      }
    }
    in_turn = false;
    // The lock stands (or stood at the create): watch it until it goes, is handed over,
    // or turns stale.
    for (;;) {
      std::optional<LockIdentity> seen = StatLock(spelled.lock_path, lock_name);
      // Released between the create and the look: try again at once, but a lock that
      // keeps coming back that way soon costs a step, so the wait stays bounded.
      if (!seen && quick_retries < kQuickRetries) {
        ++quick_retries;
        break;
      }
      quick_retries = 0;
      int64_t now = g_seams.now_ms();
      if (!seen || !counted || !(*seen == *counted)) {
        counted = seen;
        counted_since = now;
      }
      wait_step(place->fd());
      handed = place->Take();
      const int stale_ms = Mutated(Mutation::kIgnoreStaleAge) ? 0 : kStaleMs;
      if (counted && g_seams.now_ms() - counted_since >= stale_ms) {
        if (DeleteLockIf(lock_name, spelled.lock_path, *counted, true)) {
          ++g_guard.stats.stale_breaks;
        }
        counted.reset();
        break;
      }
      if (handed) break;
    }
    if (handed) {
      ++g_guard.stats.woken;
      fresh_run = handed->pause;  // after a pause, the run of hand-overs begins again
      if (handed->pause) {
        // This run keeps the lock absent for one whole step, then tries first.
        const int64_t pause_began = g_seams.now_ms();
        while (g_seams.now_ms() - pause_began < kGuardStepMs) wait_step(-1);
        place->EndPause();
      }
    }
  }
  HeldLock& lock = g_guard.held.back();
  lock.key = key;
  lock.place = place ? place->place() : -1;
  lock.line_fd = place ? place->GiveUpLine() : -1;
  if (handed && !fresh_run) lock.run_began = handed->run_began_ms;

  GuardStats& stats = g_guard.stats;
  ++stats.acquired;
  stats.waits += waits;
  if (waits > stats.most_waits) stats.most_waits = waits;
  double took = static_cast<double>(g_seams.now_ms() - started);
  if (took > stats.longest_wait_ms) stats.longest_wait_ms = took;
  return spelled.file;
}

void ReleaseGuard(std::string_view name) { ReleaseOwnLock(name, true); }

GuardWait SetGuardWait(GuardWait wait) {
  GuardWait replaced = g_seams.wait;
  g_seams.wait = wait.wait != nullptr ? wait : GuardWait{PollWait, nullptr};
  return replaced;
}

GuardClock SetGuardClock(GuardClock now_ms) {
  GuardClock replaced = g_seams.now_ms;
  g_seams.now_ms = now_ms ? now_ms : MonotonicClockMs;
  return replaced;
}

GuardHold::GuardHold(std::string_view name, bool must_exist) : name_(name) {
  file_ = AcquireGuard(name, must_exist);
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
