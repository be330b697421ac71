// The lock-file guard around every read and write of a file the nodes share.
//
// The lock for a file sits beside it, named after it with the last character replaced by
// "X" (player.dat -> player.daX, KELVARN.DAT -> KELVARN.DAX). It is empty; only its
// presence counts. Taking the guard creates it in one step (O_CREAT|O_EXCL). While
// another node's lock stands, the guard waits in 50 ms steps:
//
//   - a lock that is still the same file (same inode and change time) after nine waits
//     was left by a node that died: it is deleted and the guard tries again;
//   - a lock that others release and take again meanwhile starts that count afresh;
//   - after 200 waits in all (10 s) the run ends with error 33.
//
// A run deletes only the lock it created: when its own lock was broken as stale and
// another node's lock stands there now, that one is left alone. A lock is held only for
// the few system calls of one read or one write, never across a wait for the user.
#pragma once

#include <string>
#include <string_view>

constexpr int kGuardStepMs = 50;
constexpr int kStaleWaits = 9;
constexpr int kMostGuardWaits = 200;

// The lock file's name for a guarded file.
std::string LockName(std::string_view name);

// Returns when this run holds the lock for name. With must_exist set and no such file,
// shows name + " does not exist!" on the local screen, writes name + " Did Not Exist!"
// as the only line of a new error.log, and ends the module with exit code 0.
void AcquireGuard(std::string_view name, bool must_exist);
// Deletes the lock for name if it is still the one this run created.
void ReleaseGuard(std::string_view name);

// The wait of one step; tests inject their own. nullptr puts the real wait back.
void SetGuardSleep(void (*sleep_ms)(int ms));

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

 private:
  std::string name_;
  bool held_ = false;
};

// What the guard has done in this process, for benchmarks and tests.
struct GuardStats {
  long acquired = 0;         // guards taken
  long waits = 0;            // steps waited, in all
  long stale_breaks = 0;     // stale locks deleted
  int most_waits = 0;        // the most steps one AcquireGuard waited
  double longest_wait_ms = 0;  // the longest time one AcquireGuard took, wall clock
};
GuardStats GuardStatistics();
void ResetGuardStatistics();
