/*
 * Builds the bytes of sample game files in memory and writes them out only in WriteSampleGameDir.
 * SamplePlayers feeds SampleRecord, whose records PlayerFileBytes joins in order, so a record's
 * index is also its place in the file. RecordIn and WithRecord use that same layout to take out or
 * replace one record.
 */
#include "tests/support/game_dir.h"

#include <time.h>

#include <algorithm>
#include <fstream>

namespace {

// Stores the low byte first. The cast to 16 bits keeps a negative value's two's complement form,
// so -1 becomes FF FF.
void Put16(PlayerRecord& r, size_t offset, int value) {
  uint16_t v = static_cast<uint16_t>(value);
  r.bytes[offset] = v & 0xFF;
  r.bytes[offset + 1] = v >> 8;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode keeps each CR LF as given, and trunc drops whatever an earlier file of that name
  // held.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

const std::vector<SamplePlayer>& SamplePlayers() {
  static const std::vector<SamplePlayer> players = {
      {"`%Barak the Bold", 10, 25, 18},
      {"Seth", 1, 12, 9},
      {"`#Violet`2 of the Vale", 40, 60, 44},
      {"Grimwald", 0, 8, 6},
      {"`@Red `$Dragonslayer", 250, 300, 250},
      {"Elspeth", 12, 30, 22},
  };
  return players;
}

PlayerRecord SampleRecord(const SamplePlayer& player, int index) {
  PlayerRecord r;
  for (size_t i = 0; i < r.bytes.size(); ++i) {
    // The pattern depends on both offset and record, so a byte that moved or came from another
    // record is likely to show: byte 2 of record 1 is 2 * 31 + 7 + 3 = 72.
    r.bytes[i] = static_cast<uint8_t>((i * 31 + index * 7 + 3) & 0xFF);
  }
  size_t n = player.name.size();
  // The name is stored as a length byte and then its characters, without a terminator. Bytes after
  // a short name keep the pattern.
  r.bytes[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) r.bytes[1 + i] = static_cast<uint8_t>(player.name[i]);
  Put16(r, 117, player.defense);
  Put16(r, 119, player.strength);
  Put16(r, 127, player.power);
  // These six bytes run from index + 1 to index + 6, so record 0 holds 1 to 6.
  for (size_t i = 214; i <= 219; ++i) r.bytes[i] = static_cast<uint8_t>(index + i - 213);
  return r;
}

std::string PlayerFileBytes(const std::vector<PlayerRecord>& records) {
  std::string bytes;
  for (const PlayerRecord& r : records) bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  return bytes;
}

std::string SamplePlayerFile() {
  std::vector<PlayerRecord> records;
  int i = 0;
  for (const SamplePlayer& p : SamplePlayers()) records.push_back(SampleRecord(p, i++));
  return PlayerFileBytes(records);
}

DropFileLines RemoteCall(std::string record_number, int minutes_left) {
  DropFileLines drop;
  drop.record_number = std::move(record_number);
  drop.display_mode = 5;
  drop.minutes_left = minutes_left;
  drop.com_port = 1;
  drop.baud_rate = 38400;
  return drop;
}

std::string DropFileBytes(const DropFileLines& l) {
  // A drop file line has no label and is known only by its position, so the constant and empty
  // entries must stay to keep the later ones in place.
  std::string lines[] = {
      l.record_number,
      std::to_string(l.display_mode),
      "1",
      "1",
      std::to_string(l.minutes_left),
      l.caller_name,
      "",
      "",
      std::to_string(l.com_port),
      std::to_string(l.baud_rate),
      std::to_string(l.locked_baud),
  };
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string NodeConfigBytes(const std::vector<std::string>& extra_lines) {
  std::string bytes =
      "; Node configuration for the door layer\r\n"
      "SYSOPFIRST Sample\r\n"
      "SYSOPLAST Sysop\r\n"
      "BBSNAME Sample BBS\r\n"
      "BBSTYPE LOCAL\r\n"
      "STATUS ON\r\n";
  for (const std::string& line : extra_lines) bytes += line + "\r\n";
  return bytes;
}

PlayerRecord RecordIn(const std::string& players, int index) {
  PlayerRecord r;
  // The index must name a record that lies wholly inside the string, since copy_n checks no
  // bounds.
  std::copy_n(players.begin() + index * kPlayerRecordSize, kPlayerRecordSize, r.bytes.begin());
  return r;
}

std::string WithRecord(std::string players, int index, const PlayerRecord& record) {
  // players is a copy, so the caller's string stays as it was and can be compared with the result.
  std::copy(record.bytes.begin(), record.bytes.end(), players.begin() + index * kPlayerRecordSize);
  return players;
}

uint16_t TodayKey(int days_offset) {
  time_t now = time(nullptr) + days_offset * 86400;
  tm local;
  localtime_r(&now, &local);
  // Year, month and day are added up, so different dates can share a key: 15 June and 14 July 2024
  // both give 2045.
  return static_cast<uint16_t>(local.tm_year + 1900 + local.tm_mon + 1 + local.tm_mday);
}

std::string RegisterBytes(uint16_t key, const std::vector<int>& flags) {
  // Two key bytes leave room for 150 flags, so a record number in flags must be 0 to 149.
  std::string bytes(152, '\0');
  bytes[0] = static_cast<char>(key & 0xFF);
  bytes[1] = static_cast<char>(key >> 8);
  for (int f : flags) bytes[2 + f] = 1;
  return bytes;
}

void WriteSampleGameDir(const std::string& dir, int node, const DropFileLines& drop,
                        const std::vector<std::string>& config_lines) {
  WriteFile(dir + "/player.dat", SamplePlayerFile());
  WriteFile(dir + "/info." + std::to_string(node), DropFileBytes(drop));
  WriteFile(dir + "/node" + std::to_string(node) + ".dat", NodeConfigBytes(config_lines));
}
