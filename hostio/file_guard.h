// The lock-file guard around every read and write of a file the nodes share.
//
// The lock for a file sits beside it, named after it with the last character replaced by
// "X" (player.dat -> player.daX, KELVARN.DAT -> KELVARN.DAX). It is empty; only its
// presence and identity count, never its mode. Taking the guard creates it in one step
// (O_CREAT|O_EXCL, never through a link). Any failed create after which an entry of that
// name exists counts as a busy lock (some network filesystems answer EACCES or EPERM
// instead of EEXIST). A create refused (EACCES, EPERM, ENOENT) for a name that is then
// absent is the lock changing hands, tried again at once, unless the directory itself
// refuses: an exclusive create of a name of this run's own beside it, tried once and
// removed at once, is refused too. Only then is it a fault.
// While another node's lock stands, the guard waits in steps of at most 50 ms, woken
// early when a run on this machine hands the lock over (lock_handover.h: a release wakes
// one waiter of that lock; another machine's release is seen by the next step):
//
//   - a lock that is still the same file (same inode and change time) after 450 ms was
//     left by a node that died: it is deleted and the guard tries again;
//   - a lock that others release and take again meanwhile starts that time afresh;
//   - after 10 s in all the run ends with error 33.
//
// No kernel lock (flock, fcntl) is used: the host game and other machines see only the
// lock files, a blocked flock could not be bounded, and a POSIX lock is dropped by any
// close of the file.
//
// A run deletes only the lock it created: when its own lock was broken as stale and
// another node's lock stands there now, that one is left alone. A lock is held only for
// the few system calls of one read or one write, never across a wait for the user.
//
// On a shared game directory each file-system call is a round trip to the server, so a
// guarded step asks only what it must: the directory is read once, just before each
// create of the lock (a lock is normally absent, and an absent name must be read
// against every entry in case another machine spelled it in another case), and that
// listing also spells the guarded file for the rest of the step; the release looks at
// the lock it created by the spelling it created, once, before the delete. A lock's
// absence is decided by the exclusive create and by a look, never by a listing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "hostio/game_files.h"  // LockName
#include "hostio/scoped_seam.h"

constexpr int kGuardStepMs = 50;
constexpr int kStaleMs = 9 * kGuardStepMs;
constexpr int kMostGuardMs = 200 * kGuardStepMs;

// The guarded file as the step that took the guard found it.
struct GuardedFile {
  std::string path;     // its spelling, from the listing read just before the create
  bool listed = false;  // that listing showed it (a look still decides that it is there)
};

// Returns when this run holds the lock for name. With must_exist set and no such file,
// shows name + " does not exist!" on the local screen, writes name + " Did Not Exist!"
// as the only line of a new error.log, and ends the module with exit code 0.
GuardedFile AcquireGuard(std::string_view name, bool must_exist);
// Deletes the lock for name if it is still the one this run created.
void ReleaseGuard(std::string_view name);
// The lock for name that this run holds, as fstat saw it just after the create: its
// mtime is the file server's clock of this moment. False when no such lock is held.
bool HeldLockStat(std::string_view name, struct stat& st);

// The wait of one step: wait(context, watch_fd, timeout_ms), until watch_fd (this run's
// place in the line for the lock, or -1 for none) is readable or timeout_ms pass. The
// door kit sets a wait that also sees the ending signals, with its run as the context;
// tests inject their own, with a clock in milliseconds that the rules are measured on.
// A wait without `wait` puts the real one back; the one replaced is returned.
struct GuardWait {
  void (*wait)(void* context, int watch_fd, int timeout_ms) = nullptr;
  void* context = nullptr;
};
using GuardClock = int64_t (*)();
GuardWait SetGuardWait(GuardWait wait);
GuardClock SetGuardClock(GuardClock now_ms);
// Tests: a wait or a clock of their own for one scope.
using ScopedGuardWait = ScopedSeam<GuardWait, SetGuardWait>;
using ScopedGuardClock = ScopedSeam<GuardClock, SetGuardClock>;

// Holds a guard for one scope. Release() is the normal way out and reports a failed
// delete; when an end unwinds past a hold that was not released, the lock is dropped
// quietly (the run is already ending with its own report).
class GuardHold {
 public:
  GuardHold(std::string_view name, bool must_exist);
  ~GuardHold();
  GuardHold(const GuardHold&) = delete;
  GuardHold& operator=(const GuardHold&) = delete;
  void Release();
  // The guarded file's spelling for this step, and whether the guard's listing showed it.
  const std::string& path() const { return file_.path; }
  bool listed() const { return file_.listed; }

 private:
  std::string name_;
  GuardedFile file_;
  bool held_ = false;
};

// What the guard has done in this run (this thread, where a test runs nodes as threads),
// for benchmarks and tests.
struct GuardStats {
  long acquired = 0;         // guards taken
  long waits = 0;            // waits, in all (a wait ends at a step's end or a wake-up)
  long stale_breaks = 0;     // stale locks deleted
  long woken = 0;            // waits ended early by a hand-over note
  long handed_over = 0;      // releases that woke a waiter on this machine
  long pauses = 0;           // releases that kept the lock absent for a step
  int most_waits = 0;        // the most waits one AcquireGuard made
  double longest_wait_ms = 0;  // the longest time one AcquireGuard took, wall clock
};
GuardStats GuardStatistics();
void ResetGuardStatistics();
