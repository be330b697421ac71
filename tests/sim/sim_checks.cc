#include "tests/sim/sim_checks.h"

#include <cstring>

#include "hostio/file_guard.h"
#include "hostio/game_files.h"
#include "hostio/player_record.h"
#include "tests/sim/sim_world.h"

namespace {

constexpr const char* kPlayerLock = "player.daX";
constexpr const char* kRegisterLock = "KELVARN.DAX";
// What a run may spend on the files of one visit: four guarded steps, each within the
// guard's bound, and the longest stall on top of each.
constexpr int64_t kMostFileTimeUs = 4 * (int64_t{kMostGuardMs} + 1500) * 1000;

uint16_t KeyOf(const std::string& bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
}

bool Flag(const std::string& bytes, int player) { return bytes[static_cast<size_t>(2 + player)] != 0; }

// A put-back writes what the write before it overwrote, or as much of it as that write
// changed when it came up short.
bool PutsBack(const std::optional<std::string>& previous, const std::string& bytes) {
  return previous && bytes.size() <= previous->size() && previous->compare(0, bytes.size(), bytes) == 0;
}

std::string DayText(Date d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string RunText(const Run& run) {
  return "run " + std::to_string(run.id) + " (node " + std::to_string(run.node) + ", machine " +
         std::to_string(run.machine) + ")";
}

}  // namespace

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
  return run.long_stall_call > it->second || lost_in_window_.count({run.id, lock});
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

void Checks::OnAccess(Run& run, uint64_t ino) {
  const char* lock = LockOf(ino);
  if (!lock) return;
  SimInode* held = world_.server_.Find(FileServer::Where{0, lock});
  if (held && held->creator == run.id) return;
  std::string detail = RunText(run) + " uses the file of " + lock + " while " +
                       (held ? "run " + std::to_string(held->creator) + " holds it" : "nobody holds it");
  Report(LostWhileStalled(run, lock), "guarded-access", detail);
}

bool Checks::Reported(int run_id, const std::string& name) const {
  auto alive = world_.runs_.find(run_id);
  if (alive != world_.runs_.end()) {
    for (const std::string& report : alive->second->reports) {
      if (report.find(name) != std::string::npos) return true;
    }
    return false;
  }
  auto ended = reports_.find(run_id);
  return ended != reports_.end() && ended->second.find(name) != std::string::npos;
}

void Checks::UnlinkFailed(Run& run, const std::string& path) {
  std::optional<FileServer::Where> where = world_.server_.Locate(path);
  SimInode* inode = where ? world_.server_.Find(*where) : nullptr;
  if (inode && inode->ino == RegisterIno() && inode->creator == run.id) removal_failed_.insert(run.id);
}

// A register that a run created and did not live, or did not stay quick, to write is
// shorter than a record for whoever reads it then; so is one whose create failed and
// whose removal failed too, until a sysop removes it.
void Checks::BeforeRead(Run& run, uint64_t ino) {
  OnAccess(run, ino);
  SimInode* reg = world_.server_.Inode(ino);
  if (ino == 0 || ino != RegisterIno() || !reg || reg->bytes.size() >= kRegisterSize) return;
  World& w = world_;
  if (w.crashed_runs_.count(reg->creator) || w.stalled_runs_.count(reg->creator) ||
      removal_failed_.count(reg->creator)) {
    run.read_short_register = true;
  }
}

void Checks::BeforeWrite(Run& run, uint64_t ino, off_t offset, const void* data, size_t size,
                         bool applies) {
  if (ino == 0) return;
  if (!applies) {
    NoteWriteNotDone(run, ino, offset);
    return;
  }
  OnAccess(run, ino);
  std::string bytes(static_cast<const char*>(data), size);
  if (ino != 0 && ino == PlayerIno()) CheckRecordWrite(run, offset, bytes);
  if (ino != 0 && ino == RegisterIno()) CheckRegisterWrite(run, offset, bytes);
}

void Checks::CheckRecordWrite(Run& run, off_t offset, const std::string& bytes) {
  VisitFacts& v = run.visit;
  if (PutsBack(v.record_put_back, bytes)) {
    v.gains_on_disk = false;
    // Put back by a holder that lost the lock, the old bytes may undo another's save.
    if (LostWhileStalled(run, kPlayerLock)) window_records_.insert(static_cast<int>(offset / static_cast<off_t>(kPlayerRecordSize)));
    return;
  }
  if (bytes.size() != kPlayerRecordSize || offset % static_cast<off_t>(kPlayerRecordSize) != 0) {
    Broke("record-write", RunText(run) + " writes " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
    return;
  }
  int record = static_cast<int>(offset / static_cast<off_t>(kPlayerRecordSize));
  const std::string& file = world_.server_.Inode(PlayerIno())->bytes;
  std::string current = file.substr(static_cast<size_t>(offset), kPlayerRecordSize);
  if (v.saving && record == v.record && current.size() == kPlayerRecordSize) {
    PlayerRecord expected;
    std::memcpy(expected.bytes.data(), current.data(), kPlayerRecordSize);
    for (size_t i = 0; i < kRewardFields.size(); ++i) {
      if (v.gains[i] > 0) RaiseField(expected, kRewardFields[i], v.gains[i]);
    }
    if (std::memcmp(expected.bytes.data(), bytes.data(), kPlayerRecordSize) == 0) {
      v.record_put_back = current;
      v.gains_on_disk = true;
      return;
    }
  }
  if (LostWhileStalled(run, kPlayerLock)) window_records_.insert(record);
  Report(LostWhileStalled(run, kPlayerLock), "record-write",
         RunText(run) + " writes record " + std::to_string(record) +
             " that is not its current bytes plus this visit's gains");
}

void Checks::CheckRegisterWrite(Run& run, off_t offset, const std::string& bytes) {
  VisitFacts& v = run.visit;
  if (offset == 0 && PutsBack(v.register_put_back, bytes)) {
    std::optional<Date> replaced = register_day_;
    register_day_ = v.register_day_before;  // a short write is put back as far as it went
    wrote_day_.erase(run.id);
    // Put back by a holder that lost the lock, the old bytes may drop marks made since,
    // or the day begun since.
    if (LostWhileStalled(run, kRegisterLock)) {
      std::string after = world_.server_.Inode(RegisterIno())->bytes;
      after.resize(std::max(after.size(), kRegisterSize), '\0');
      after.replace(0, bytes.size(), bytes);
      for (auto it = returned_marks_.begin(); it != returned_marks_.end();) {
        bool dropped = (register_day_ && it->first == *register_day_ && !Flag(after, it->second)) ||
                       (replaced && replaced != register_day_ && it->first == *replaced);
        if (dropped) Report(true, "register-write", RunText(run) + " puts back a register without a mark made since");
        it = dropped ? returned_marks_.erase(it) : std::next(it);
      }
    }
    return;
  }
  if (bytes.size() != kRegisterSize || offset != 0) {
    Broke("register-write", RunText(run) + " writes " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
    return;
  }
  const std::string& file = world_.server_.Inode(RegisterIno())->bytes;
  bool exists = file.size() >= kRegisterSize;
  int own = v.record;
  bool keeps = exists && KeyOf(file) == KeyOf(bytes);
  bool only_own = true;
  for (int p = 0; p < kRegisterPlayers; ++p) {
    bool was = exists && Flag(file, p);
    bool now = Flag(bytes, p);
    if (was && !now) keeps = false;
    if (now && !was && p != own) keeps = false;
    // A day of the run's own holds the flags it loaded for that day and its own.
    if (now && p != own && !(KeyOf(bytes) == DateKeyOf(v.day) && v.loaded[static_cast<size_t>(p)])) {
      only_own = false;
    }
  }
  std::optional<Date> writer_day;
  if (KeyOf(bytes) == DateKeyOf(v.day)) writer_day = v.day;
  else if (KeyOf(bytes) == DateKeyOf(v.mark_day)) writer_day = v.mark_day;
  bool window = LostWhileStalled(run, kRegisterLock);
  std::optional<Date> day_before = register_day_;
  {
    std::string flags;
    for (int p = 0; p < kRegisterPlayers; ++p) {
      if (Flag(bytes, p)) flags += " " + std::to_string(p);
    }
    world_.TraceLine("register by " + RunText(run) + ": key " + std::to_string(KeyOf(bytes)) +
                     " flags" + flags + (keeps ? ", keeps the day" : ", a day of its own: ") +
                     (writer_day ? DayText(*writer_day) : "none") + " (loaded " + DayText(v.day) +
                     ", marks on " + DayText(v.mark_day) + ")");
  }
  if (!keeps && !(writer_day && only_own)) {
    Report(window, "register-write", RunText(run) + " writes a register that neither keeps the "
                                                    "day's flags and adds its own player nor starts its own day "
                                                    "from the flags it loaded");
  }
  if (!keeps && writer_day) {
    if (register_day_ && *register_day_ > *writer_day) {
      Report(window, "register-write", RunText(run) + " on " + DayText(*writer_day) +
                                           " replaces the register of a later day, " + DayText(*register_day_));
    }
    // The old day's marks go with it: whatever that day's players did is judged no more.
    if (register_day_ && *register_day_ != *writer_day) {
      for (auto it = returned_marks_.begin(); it != returned_marks_.end();) {
        it = it->first == *register_day_ ? returned_marks_.erase(it) : std::next(it);
      }
    }
    register_day_ = writer_day;
  } else if (!register_day_) {
    register_day_ = writer_day;
  }
  for (auto it = returned_marks_.begin(); it != returned_marks_.end();) {
    auto [day, player] = *it;
    if (register_day_ && day == *register_day_ && !Flag(bytes, player)) {
      Report(window, "register-write", RunText(run) + " drops the mark of player " + std::to_string(player) +
                                           " for " + DayText(day) + ", whose mark had returned");
      it = returned_marks_.erase(it);  // lost now; later writes are judged without it
    } else {
      ++it;
    }
  }
  if (register_day_) wrote_day_[run.id] = *register_day_;
  v.register_put_back = exists ? file.substr(0, kRegisterSize) : std::string();
  v.register_day_before = day_before;
}

void Checks::NoteWriteNotDone(Run& run, uint64_t ino, off_t offset) {
  const std::string& file = world_.server_.Inode(ino)->bytes;
  if (ino == PlayerIno() && offset >= 0 && static_cast<size_t>(offset) < file.size()) {
    run.visit.record_put_back = file.substr(static_cast<size_t>(offset), kPlayerRecordSize);
  } else if (ino == RegisterIno() && offset == 0) {
    run.visit.register_put_back = file.substr(0, kRegisterSize);
    run.visit.register_day_before = register_day_;
  }
}

void Checks::BeforeTruncate(Run& run, uint64_t ino, off_t size) {
  OnAccess(run, ino);
  if (ino != 0 && ino == PlayerIno()) Broke("record-write", RunText(run) + " cuts the player file");
  if (ino != 0 && ino == RegisterIno() && size != static_cast<off_t>(kRegisterSize)) {
    Broke("register-write", RunText(run) + " cuts the register to " + std::to_string(size));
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
  if (age_us < int64_t{kStaleMs} * 1000) {
    auto looked = run.last_look.find(path);
    bool window = (looked != run.last_look.end() && looked->second != inode->ino) ||
                  LostWhileStalled(run, where->name.c_str());
    if (window) lost_in_window_.insert({inode->creator, where->name});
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
  returned_marks_.insert({it->second, run.visit.record});
  wrote_day_.erase(it);
}

void Checks::AtRunEnd(Run& run) {
  World& w = world_;
  for (const std::string& report : run.reports) reports_[run.id] += report + "\n";
  if (run.exit_code != 0) {
    bool stalled = w.last_stall_us_ >= run.started_us - int64_t{kMostGuardMs} * 1000;
    // A stop past the stale age is a fault of the run's own: it may come back to a
    // lock lost and a directory changed under it.
    bool lost = w.stalled_runs_.count(run.id) > 0;
    for (const auto& [id, lock] : lost_in_window_) lost = lost || id == run.id;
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
      // A run that died, or whose delete of its own file failed and said so, may leave
      // that file.
      bool maker_stopped = inode && (w.crashed_runs_.count(inode->creator) ||
                                     Reported(inode->creator, name));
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
