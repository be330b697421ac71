// The daily visit register KELVARN.DAT: who has been in the hut today.
//
//   offset  width    field
//   0       uint16   DateKey: year + month + day of the day the flags were last cleared
//   2       150      Visited: one byte per RecordNumber 0..149, 1 = has been in today
//
// One record of 152 bytes, little-endian. A longer file's bytes after the first 152 are
// ignored and dropped by the next write. The register is read at start-up and written
// when the module ends; between the two the copy in memory is the run's own. The write
// reads the file again under the guard so other nodes' marks of the same day are kept,
// and replaces the file through a temporary file and a rename, so a failed write never
// leaves a torn register.
//
// Record numbers outside 0..149 have no flag: such a player is always refused (the
// register could not remember the visit) and nothing is ever written for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr const char* kRegisterFileName = "KELVARN.DAT";
constexpr size_t kRegisterSize = 152;
constexpr uint16_t kNoDateKey = 0xFFFF;  // never the key of a real day

struct Date { int year, month, day; };
Date Today();                      // local date from the system clock
uint16_t DateKeyOf(Date date);

constexpr int kRegisterPlayers = 150;
struct VisitRegister {
  uint16_t DateKey = 0;
  std::array<uint8_t, kRegisterPlayers> Visited{};
  bool is_loaded = false;         // VisitedToday completed
};

// Loads the register (a missing file is an empty one with no day), starts a new day in
// memory when the key is not today's, and says whether the player has been in. A file
// shorter than 152 bytes ends the run with error 100 and is left as it is; one that could
// not take the mark later (read-only, a directory) ends it with error 5.
bool VisitedToday(VisitRegister& reg, int16_t RecordNumber, Date today);

// Sets the player's flag and writes the register. Does nothing unless VisitedToday
// completed and the record number has a flag.
void MarkVisited(VisitRegister& reg, int16_t RecordNumber, Date today);
