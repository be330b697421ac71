#include "tests/sim/sim_checks.h"

#include <cstring>

#include "hostio/file_guard.h"
#include "hostio/game_files.h"
#include "hostio/player_record.h"
#include "tests/sim/sim_world.h"
namespace {

// What a run may spend on the files of one visit: four guarded steps, each within the
// guard's bound, and the longest stall on top of each.
constexpr int64_t kMostFileTimeUs = 4 * (int64_t{kMostGuardMs} + 1500) * 1000;

}  // namespace

uint16_t Checks::KeyOf(const std::string& bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
}

bool Checks::Flag(const std::string& bytes, int player) { return bytes[static_cast<size_t>(2 + player)] != 0; }

bool Checks::PutsBack(const std::optional<std::string>& previous, const std::string& bytes) {
  return previous && bytes.size() <= previous->size() && previous->compare(0, bytes.size(), bytes) == 0;
}

std::string Checks::DayText(Date d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string Checks::RunText(const Run& run) {
  return "run " + std::to_string(run.id) + " (node " + std::to_string(run.node) + ", machine " +
         std::to_string(run.machine) + ")";
}

void Checks::Broke(const std::string& invariant, const std::string& detail) {
  World& w = world_;
  w.TraceLine("BREAK " + invariant + ": " + detail);
  if (w.config_.lax) {
    ++w.outcome_.counted;
    return;
  }
  if (w.outcome_.hard.size() < 20) w.outcome_.hard.push_back(Break{invariant, detail, w.now_us_});
}

void Checks::Report(bool window, const std::string& invariant, const std::string& detail) {
  if (!window) {
    Broke(invariant, detail);
    return;
  }
  world_.TraceLine("window " + invariant + ": " + detail);
  ++world_.outcome_.windows;
}

bool Checks::LostWhileStalled(const Run& run, const char* lock) const {
  auto it = run.lock_taken.find(lock);
  if (it == run.lock_taken.end()) return false;
  return lost_in_window_.count({run.id, lock}) > 0;
}

bool Checks::LostALock(int run_id) const {
  for (const auto& [id, lock] : lost_in_window_) {
    if (id == run_id) return true;
  }
  return false;
}

void Checks::Created(Run& run, const std::string& path) {
  if (path != kPlayerLock && path != kRegisterLock) return;
  run.lock_taken[path] = run.call_index;
  lost_in_window_.erase({run.id, path});
}

uint64_t Checks::PlayerIno() const {
  SimInode* inode = world_.server_.Find(FileServer::Where{0, kPlayerFileName});
  return inode ? inode->ino : 0;
}

uint64_t Checks::RegisterIno() const {
  int error = 0;
  SimInode* inode = world_.server_.Resolve(kRegisterFileName, error);
  return inode ? inode->ino : 0;
}

const char* Checks::LockOf(uint64_t ino) const {
  if (ino == 0) return nullptr;
  if (ino == PlayerIno()) return kPlayerLock;
  if (ino == RegisterIno()) return kRegisterLock;
  return nullptr;
}

void Checks::OnAccess(Run& run, uint64_t ino, bool writes) {
  const char* lock = LockOf(ino);
  if (!lock) return;
  SimInode* held = world_.server_.Find(FileServer::Where{0, lock});
  if (held && held->creator == run.id) return;
  std::string detail = RunText(run) + " uses the file of " + lock + " while " +
                       (held ? "run " + std::to_string(held->creator) + " holds it" : "nobody holds it");
  bool window = LostWhileStalled(run, lock);
  Report(window, "guarded-access", detail);
  // A write inside the window changes the file under the holder's feet: what that
  // holder read before it no longer stands, so its own writes fall in the window too.
  if (window && writes && held) lost_in_window_.insert({held->creator, lock});
}

void Checks::CleanUpFailed(Run& run, const std::string& path) {
  std::optional<FileServer::Where> where = world_.server_.Locate(path);
  SimInode* inode = where ? world_.server_.Find(*where) : nullptr;
  if (inode && inode->creator == run.id) failed_deletes_.insert({run.id, where->name});
}

// A register that a run created and did not live, or did not stay quick, to write is
// shorter than a record for whoever reads it then; so is one whose create failed and
// whose removal failed too, until a sysop removes it.
void Checks::BeforeRead(Run& run, uint64_t ino) {
  OnAccess(run, ino);
  SimInode* reg = world_.server_.Inode(ino);
  if (ino == 0 || ino != RegisterIno() || !reg || reg->bytes.size() >= kRegisterSize) return;
  World& w = world_;
  if (w.crashed_runs_.count(reg->creator) || LostALock(reg->creator) ||
      failed_deletes_.count({reg->creator, kRegisterFileName})) {
    run.read_short_register = true;
  }
}
void Checks::BeforeUnlink(Run& run, const std::string& path) {
  std::optional<FileServer::Where> where = world_.server_.Locate(path);
  SimInode* inode = where ? world_.server_.Find(*where) : nullptr;
  if (!inode) return;
  bool lock = where->dir == 0 && (where->name == kPlayerLock || where->name == kRegisterLock);
  // A register its maker could not write whole goes again: there was none before.
  if (inode->ino == RegisterIno() && inode->creator == run.id) register_day_ = run.visit.register_day_before;
  if (inode->creator == run.id) return;
  if (!lock) {
    Report(LostWhileStalled(run, kRegisterLock), "known-files",
           RunText(run) + " deletes " + path + ", which it did not make");
    return;
  }
  int64_t age_us = world_.now_us_ - inode->created_us;
  // A lock released and made again between a run's look at it and its delete is
  // deleted in its place: the window a test-then-delete protocol cannot close. A delete
  // of the very lock the look found is the run's own judgement.
  bool stale = age_us >= int64_t{kStaleMs} * 1000;
  auto looked = run.last_look.find(path);
  bool window = (looked != run.last_look.end() && looked->second != inode->ino) ||
                LostWhileStalled(run, where->name.c_str());
  // Its maker, if it still holds it, has lost it: whatever it does under it now is
  // inside the window (a holder that stopped, or took long, past the stale age).
  if (stale || window) lost_in_window_.insert({inode->creator, where->name});
  if (!stale) {
    Report(window, "lock-delete", RunText(run) + " deletes run " + std::to_string(inode->creator) + "'s " +
                                      where->name + " at " + std::to_string(age_us / 1000) + " ms old");
  }
}

void Checks::SaveEnded(Run& run, bool returned, bool undone) {
  VisitFacts& v = run.visit;
  if (!v.saving) return;
  v.saving = false;
  // A save that failed after its write stood (a lock that could not be deleted) has
  // saved all the same; one that failed in its write has changed nothing, unless its
  // report says the old bytes could not be put back.
  bool saved = returned || (undone && v.gains_on_disk);
  world_.TraceLine("save " + RunText(run) + " of record " + std::to_string(v.record) +
                   (returned ? " returned" : saved ? " failed after its write" : undone ? " failed, undone" : " may have happened"));
  if (!saved && undone) return;
  std::array<int, 16>& into = saved ? applied_[v.record] : uncertain_[v.record];
  for (size_t i = 0; i < kRewardFields.size(); ++i) into[i] += v.gains[i];
}

void Checks::MarkReturned(Run& run) {
  auto it = wrote_day_.find(run.id);
  if (it == wrote_day_.end()) return;
  Date day = it->second;
  wrote_day_.erase(it);
  // Between its write and its return only a write inside the window can have taken the
  // mark away again.
  if (register_day_ != day) return;  // the day has moved on since: its marks are judged no more
  SimInode* reg = world_.server_.Inode(RegisterIno());
  bool holds = reg && reg->bytes.size() >= kRegisterSize && Flag(reg->bytes, run.visit.record);
  if (!holds) {
    Report(window_writes_ != window_writes_at_[run.id], "register-write",
           RunText(run) + "'s mark is gone from the register before the mark returned");
    return;
  }
  returned_marks_.insert({day, run.visit.record});
}

void Checks::AtRunEnd(Run& run) {
  World& w = world_;
  if (run.exit_code != 0) {
    bool stalled = w.last_stall_us_ >= run.started_us - int64_t{kMostGuardMs} * 1000;
    // A stop past the stale age is a fault of the run's own: it may come back to a
    // lock lost and a directory changed under it.
    bool lost = LostALock(run.id);
    bool justified = run.error_faults > 0 || lost || (run.exit_code == 33 && stalled);
    bool left_short = run.exit_code == 100 && run.read_short_register;
    if (!justified) {
      Report(left_short, "false-error", RunText(run) + " ended with error " + std::to_string(run.exit_code) +
                               (run.reports.empty() ? "" : ": " + run.reports.back()));
    }
  }
  for (const auto& [fd, entry] : run.fds) {
    if (entry.kind != FdEntry::Kind::kSocket) {
      Broke("left-behind", RunText(run) + " leaves descriptor " + std::to_string(fd) + " open");
    } else if (w.sockets_.Bound(entry.socket)) {
      Broke("left-behind", RunText(run) + " leaves a socket name bound");
    }
  }
  int64_t on_files = w.now_us_ - run.started_us - run.paused_us;
  if (on_files > kMostFileTimeUs) {
    Broke("guard-bound", RunText(run) + " spent " + std::to_string(on_files / 1000) + " ms on the files");
  }
}

void Checks::LocksLeft(bool after_clean_up) {
  World& w = world_;
  for (const auto& [name, ino] : w.server_.Entries(0)) {
    if (name != kPlayerLock && name != kRegisterLock) continue;
    SimInode* lock = w.server_.Inode(ino);
    int maker = lock ? lock->creator : -1;
    if (after_clean_up) {
      Broke("left-behind", name + " of run " + std::to_string(maker) + " is still there after the clean-up run");
    } else if (!w.crashed_runs_.count(maker) && !w.faulted_runs_.count(maker)) {
      Broke("left-behind", name + " left by run " + std::to_string(maker) + ", which neither crashed nor met a fault");
    }
  }
}

void Checks::AtEndOfNodes() { LocksLeft(false); }

void Checks::AtEnd() {
  World& w = world_;
  LocksLeft(true);
  for (int dir = 0; dir < 2; ++dir) {
    for (const auto& [name, ino] : w.server_.Entries(dir)) {
      bool known = name == kPlayerFileName || name == kRegisterFileName;
      SimInode* inode = w.server_.Inode(ino);
      // A run that died, or whose delete of its own file failed, may leave that file.
      bool maker_stopped = inode && (w.crashed_runs_.count(inode->creator) ||
                                     failed_deletes_.count({inode->creator, name}));
      if (!known && !maker_stopped && name != kPlayerLock && name != kRegisterLock) {
        Broke("known-files", (dir ? std::string(kElsewherePath) + "/" : std::string()) + name + " is in the directory");
      }
    }
  }
  SimInode* file = w.server_.Inode(PlayerIno());
  for (int k = 0; k < w.config_.players && file; ++k) {
    if (window_records_.count(k)) continue;  // counted as a window already
    PlayerRecord now;
    std::memcpy(now.bytes.data(), file->bytes.data() + k * kPlayerRecordSize, kPlayerRecordSize);
    for (size_t i = 0; i < kRewardFields.size(); ++i) {
      RecordField field = kRewardFields[i];
      int first = GetField(w.initial_[k], field);
      int lo = std::min(first + applied_[k][i], FieldLimit(field));
      int hi = std::min(first + applied_[k][i] + uncertain_[k][i], FieldLimit(field));
      int value = GetField(now, field);
      if (value < lo || value > hi) {
        Broke("totals", "record " + std::to_string(k) + " " + std::string(FieldName(field)) + " is " +
                            std::to_string(value) + ", the saves give " + std::to_string(lo) +
                            (hi != lo ? ".." + std::to_string(hi) : ""));
      }
    }
  }
}
