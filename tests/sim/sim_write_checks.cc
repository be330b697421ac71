// The checks of every write to a guarded file: a record is its current bytes plus this
// visit's gains, the register keeps its day or starts the writer's own, and a put-back
// restores what the write before it changed.
#include <algorithm>
#include <cstring>

#include "hostio/player_record.h"
#include "tests/sim/sim_checks.h"
#include "tests/sim/sim_world.h"

void Checks::BeforeWrite(Run& run, uint64_t ino, off_t offset, const void* data, size_t size,
                         bool applies) {
  if (ino == 0) return;
  if (!applies) {
    NoteWriteNotDone(run, ino, offset);
    return;
  }
  OnAccess(run, ino, true);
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
    // A holder that lost the lock puts back what it read, which may not be what its
    // write overwrote.
    bool window = LostWhileStalled(run, kPlayerLock);
    if (window) window_records_.insert(static_cast<int>(offset / static_cast<off_t>(kPlayerRecordSize)));
    Report(window, "record-write", RunText(run) + " writes " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
    return;
  }
  int record = static_cast<int>(offset / static_cast<off_t>(kPlayerRecordSize));
  const std::string& file = world_.server_.Inode(PlayerIno())->bytes;
  std::string current = file.substr(static_cast<size_t>(offset), kPlayerRecordSize);
  // Whatever this write comes to, putting it back writes these bytes again.
  v.record_put_back = current;
  v.gains_on_disk = false;
  if (v.saving && record == v.record && current.size() == kPlayerRecordSize) {
    PlayerRecord expected;
    std::memcpy(expected.bytes.data(), current.data(), kPlayerRecordSize);
    for (size_t i = 0; i < kRewardFields.size(); ++i) {
      if (v.gains[i] > 0) RaiseField(expected, kRewardFields[i], v.gains[i]);
    }
    if (std::memcmp(expected.bytes.data(), bytes.data(), kPlayerRecordSize) == 0) {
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
    // A holder that lost the lock puts back what it read, which may not be what its
    // write overwrote: the register's day and marks are not known any more.
    bool window = LostWhileStalled(run, kRegisterLock);
    if (window) {
      returned_marks_.clear();
      register_day_.reset();
    }
    Report(window, "register-write", RunText(run) + " writes " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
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
  if (window) ++window_writes_;
  if (register_day_) wrote_day_[run.id] = *register_day_;
  window_writes_at_[run.id] = window_writes_;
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
  OnAccess(run, ino, true);
  if (ino != 0 && ino == PlayerIno()) Broke("record-write", RunText(run) + " cuts the player file");
  if (ino != 0 && ino == RegisterIno() && size != static_cast<off_t>(kRegisterSize)) {
    Broke("register-write", RunText(run) + " cuts the register to " + std::to_string(size));
  }
}

