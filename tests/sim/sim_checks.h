// The protocol's invariants, checked as the simulated runs act on the server:
//
//   guarded-access    a guarded file is opened, read or written only by the run whose
//                     lock stands beside it (else: a holder stalled past the stale age)
//   record-write      a record write is the record's current bytes plus this visit's
//                     gains within each field's limit, or an exact put-back
//   register-write    a register write keeps the day's flags and adds only the writer's
//                     own player, or starts the writer's own day, never over a register
//                     of a later day; a mark that returned stays for its day
//   lock-delete       a lock is deleted by its maker, or by another after the stale age
//   false-error       every error a run ends with matches a fault injected into it (33
//                     also a stall or a crash somewhere)
//   left-behind       a run leaves no descriptor or bound socket name; at the end only a
//                     crashed or faulted run's lock is left, which the clean-up run clears
//   totals            each record ends as its first bytes plus the gains saved
//   known-files       nothing is made in the directory but the game's files and locks
//   guard-bound       a run spends no more than the guard's bounds on the files
//   no-spin           a run makes no long stretch of calls without a wait
//
// Outside the share's documented requirements (lax) a break is counted, not failed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "hostio/visit_register.h"

class World;
struct Run;

class Checks {
 public:
  explicit Checks(World& world) : world_(world) {}
  void Broke(const std::string& invariant, const std::string& detail);

  void Created(Run& run, const std::string& path);
  void OnAccess(Run& run, uint64_t ino, bool writes = false);
  void BeforeRead(Run& run, uint64_t ino);
  // applies is false for a write a fault stops before the server has it: it changes
  // nothing, but its put-back is to be known for one all the same.
  void BeforeWrite(Run& run, uint64_t ino, off_t offset, const void* data, size_t size, bool applies);
  void BeforeTruncate(Run& run, uint64_t ino, off_t size);
  void BeforeUnlink(Run& run, const std::string& path);
  // A delete, or a look, at a file of the run's own that failed (not EINTR, which is
  // asked again): a file it made may stay, and is the run's to answer for.
  void CleanUpFailed(Run& run, const std::string& path);
  void SaveEnded(Run& run, bool returned, bool undone);
  void MarkReturned(Run& run);
  void AtRunEnd(Run& run);
  void AtEndOfNodes();
  void AtEnd();

 private:
  uint64_t PlayerIno() const;
  uint64_t RegisterIno() const;
  // The lock that guards the file of inode ino, or "" when it is no guarded file.
  const char* LockOf(uint64_t ino) const;
  void CheckRecordWrite(Run& run, off_t offset, const std::string& bytes);
  void CheckRegisterWrite(Run& run, off_t offset, const std::string& bytes);
  // What a write that never happened would have overwritten, for its put-back.
  void NoteWriteNotDone(Run& run, uint64_t ino, off_t offset);
  void LocksLeft(bool after_clean_up);
  // Whether the run took lock and another run has deleted it since (after the stale age,
  // or in a window): the run may go on under a lock it no longer holds, which the
  // protocol cannot prevent.
  bool LostWhileStalled(const Run& run, const char* lock) const;
  bool LostALock(int run_id) const;
  // A break, or with window set one inside that window: counted, not failed.
  void Report(bool window, const std::string& invariant, const std::string& detail);

  static constexpr const char* kPlayerLock = "player.daX";
  static constexpr const char* kRegisterLock = "KELVARN.DAX";
  static uint16_t KeyOf(const std::string& register_bytes);
  static bool Flag(const std::string& register_bytes, int player);
  // A put-back writes what the write before it overwrote, or as much of it as that write
  // changed when it came up short.
  static bool PutsBack(const std::optional<std::string>& previous, const std::string& bytes);
  static std::string DayText(Date day);
  static std::string RunText(const Run& run);

  World& world_;
  // Per record and reward field: gains surely saved, and gains whose save may or may not
  // have happened (a run that died, or a failure not undone).
  std::map<int, std::array<int, 16>> applied_, uncertain_;
  std::optional<Date> register_day_;  // the day of the register's flags, as written
  std::set<std::pair<Date, int>> returned_marks_;         // (day, player) of marks that returned
  std::map<int, Date> wrote_day_;                         // per run: the day of the register it wrote
  std::set<int> window_records_;                          // records a write in a window may have undone
  std::set<std::pair<int, std::string>> failed_deletes_;  // (run, name) of a file it made
  long window_writes_ = 0;                                // register writes inside the window
  std::map<int, long> window_writes_at_;                  // per run: that count at its write
  std::set<std::pair<int, std::string>> lost_in_window_;  // (run, lock) deleted by another while held
};
