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
// and writes the 152 bytes back in place in one write (then cuts a longer file): that
// needs no new disk space, so a full disk cannot undo the once-a-day rule, and a write
// that fails puts the old bytes back. A register that does not exist yet is created
// with O_EXCL and removed again if its first write fails.
//
// Two dates can share a key (2 January and 1 February), and such dates lie at least 27
// days apart. The file's last change tells them apart: a register holding today's key
// is an old day when its mtime is more than two days older than the mtime the file
// server gave the lock this run has just created beside it (so a server clock a minute
// slow just after midnight changes no day); a register linked onto another file system
// is judged against this machine's clock. An mtime in the future changes nothing.
//
// KELVARN.DAT may be a symbolic link. One whose target is not made yet is an absent
// register, created at the target; at start-up, a target directory that is missing or
// not writable stops the run before the visit.
//
// Machines that share the directory may disagree on the date. A run never replaces a
// register of a later day than the day its visit began (the day of its copy): a register
// holding the key of one of the two days after that one, and not old by the rule above,
// is left as it is, unless it holds today's key (then it is the base, as above), and the
// run's mark is dropped (its day is over for the register).
//
// Record numbers outside 0..149 have no flag: such a player is always refused (the
// register could not remember the visit) and nothing is ever written for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "hostio/game_files.h"

constexpr size_t kRegisterSize = 152;

struct Date {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const Date&) const = default;
};
Date Today();                      // local date from the system clock
Date LocalDateOf(time_t when);
uint16_t DateKeyOf(Date date);

constexpr int kRegisterPlayers = 150;
struct VisitRegister {
  uint16_t DateKey = 0;
  std::array<uint8_t, kRegisterPlayers> Visited{};
  bool is_loaded = false;         // VisitedToday completed
  Date day;                       // the date VisitedToday ran on
};

// Loads the register (a missing file is an empty one with no day), starts a new day in
// memory when the key is not today's, and says whether the player has been in. A file
// shorter than 152 bytes ends the run with error 100 and is left as it is; one that could
// not take the mark later (read-only, a directory) ends it with error 5.
bool VisitedToday(VisitRegister& reg, int16_t RecordNumber, Date today);

// Sets the player's flag and writes the register. Does nothing unless VisitedToday
// completed and the record number has a flag, and writes nothing over a register of a
// later day.
void MarkVisited(VisitRegister& reg, int16_t RecordNumber, Date today);
