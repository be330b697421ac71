#include "hostio/player_file.h"

#include <string>
#include <sys/types.h>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/file_guard.h"
#include "hostio/mutation.h"
#include "hostio/number.h"
#include "hostio/text_lines.h"

namespace {

off_t RecordOffset(int16_t record_number) {
  return static_cast<off_t>(record_number) * static_cast<off_t>(kPlayerRecordSize);
}

// This run's gains in every field the layout marks as raised by a reward, added to what
// the file holds now and stopping at each field's largest value. Any other change to the
// copy in memory is not the module's to write.
PlayerRecord WithThisRunsRewards(const PlayerSlot& slot, PlayerRecord on_disk) {
  for (RecordField field : kRewardFields) {
    int gain = GetField(slot.record, field) - GetField(slot.loaded, field);
    if (gain > 0) RaiseField(on_disk, field, gain);
  }
  return on_disk;
}

}  // namespace

void LoadPlayer(PlayerSlot& slot, std::string_view record_line, std::string_view drop_file) {
  int16_t record_number = ParseNumber(record_line.substr(0, kMaxTextLength));
  slot.RecordNumber = record_number;
  // -1 also stands for "no number"; no negative record exists.
  if (record_number < 0) FailDos(dos::kInvalidNumber, FileOp::Read, drop_file);

  PlayerRecord record;
  GuardHold guard(kPlayerFileName, true);
  // Opened for writing as well: a player.dat that could not take this visit's reward
  // stops the run here, before anybody is shown one. The guard has just spelled it.
  DosFile file = DosFile::OpenPath(guard.path(), kPlayerFileName, OpenMode::kReadWrite);
  file.ReadAt(RecordOffset(record_number), record.bytes.data(), record.bytes.size());
  // Only read: closed once the lock is gone, so other nodes wait for nothing more.
  guard.Release();
  file.Close();

  slot.record = record;
  slot.loaded = record;
  slot.is_loaded = true;
}

void SavePlayer(PlayerSlot& slot) {
  if (!slot.is_loaded || slot.record == slot.loaded) return;
  off_t offset = RecordOffset(slot.RecordNumber);

  GuardHold guard(kPlayerFileName, true);
  DosFile file = DosFile::OpenPath(guard.path(), kPlayerFileName, OpenMode::kReadWrite);
  PlayerRecord on_disk;
  file.ReadAt(offset, on_disk.bytes.data(), on_disk.bytes.size());
  PlayerRecord merged =
      WithThisRunsRewards(slot, Mutated(Mutation::kSaveWithoutReread) ? slot.loaded : on_disk);
  file.WriteOver(offset, merged.bytes.data(), merged.bytes.size(), on_disk.bytes.data());
  file.Close();
  guard.Release();

  slot.record = merged;
  slot.loaded = merged;
}
