#include "hostio/player_file.h"

#include <string>
#include <sys/types.h>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/file_guard.h"
#include "hostio/number.h"
#include "hostio/text_lines.h"

namespace {

off_t RecordOffset(int16_t record_number) {
  return static_cast<off_t>(record_number) * static_cast<off_t>(kPlayerRecordSize);
}

int16_t ReadRecordNumber(const std::string& drop_file) {
  // The drop file must be in the game directory: a node argument that would make a
  // path elsewhere names no drop file.
  if (drop_file.find('/') != std::string::npos) {
    FailDos(dos::kPathNotFound, FileOp::Open, drop_file);
  }
  TextLines lines(ReadWholeFile(drop_file));
  std::string first = lines.ReadLine();
  if (first.size() > kMaxTextLength) first.resize(kMaxTextLength);
  return ParseNumber(first);
}

// This run's gains, field by field, added to what the file holds now.
PlayerRecord WithThisRunsRewards(const PlayerSlot& slot, PlayerRecord on_disk) {
  for (RecordField field : kRewardFields) {
    int gain = GetField(slot.record, field) - GetField(slot.loaded, field);
    if (gain > 0) RaiseField(on_disk, field, gain);
  }
  return on_disk;
}

}  // namespace

void LoadPlayer(PlayerSlot& slot, std::string_view node_arg) {
  std::string drop_file = "info." + std::string(node_arg);
  int16_t record_number = ReadRecordNumber(drop_file);
  slot.RecordNumber = record_number;
  // -1 also stands for "no number"; no negative record exists.
  if (record_number < 0) FailDos(dos::kInvalidNumber, FileOp::Read, drop_file);

  PlayerRecord record;
  GuardHold guard(kPlayerFileName, true);
  DosFile file = DosFile::Open(kPlayerFileName, OpenMode::kRead);
  file.Seek(RecordOffset(record_number));
  file.ReadExact(record.bytes.data(), record.bytes.size());
  file.Close();
  guard.Release();

  slot.record = record;
  slot.loaded = record;
  slot.is_loaded = true;
}

void SavePlayer(PlayerSlot& slot) {
  if (!slot.is_loaded || slot.record == slot.loaded) return;
  off_t offset = RecordOffset(slot.RecordNumber);

  GuardHold guard(kPlayerFileName, true);
  DosFile file = DosFile::Open(kPlayerFileName, OpenMode::kReadWrite);
  PlayerRecord on_disk;
  file.Seek(offset);
  file.ReadExact(on_disk.bytes.data(), on_disk.bytes.size());
  PlayerRecord merged = WithThisRunsRewards(slot, on_disk);
  file.Seek(offset);
  file.Write(merged.bytes.data(), merged.bytes.size());
  file.Close();
  guard.Release();

  slot.record = merged;
  slot.loaded = merged;
}
