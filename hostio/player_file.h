// The online player's record in the host's player file.
//
//   info.<node>  the host's drop file; its first line is the player's record number
//   player.dat   236-byte PlayerRecords, record n at byte n * 236
//
// The record is read once at start-up and written back once when the module ends. The
// lock-file guard covers each access, not the visit between them, so the save reads the
// record again under the guard and adds only this run's rewards: what another node wrote
// to the same record meanwhile is kept.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostio/game_files.h"
#include "hostio/player_record.h"

struct PlayerSlot {               // the visit flow owns one of these for the run
  int16_t RecordNumber = -1;
  PlayerRecord record;            // the copy the scene changes
  PlayerRecord loaded;            // as read at start-up, to find this run's changes
  bool is_loaded = false;         // LoadPlayer completed
};

// Takes the record number from the drop file's first line (read once, with the rest of
// the drop file, by the start-up; drop_file names it in reports) and reads that record
// from player.dat. A number that is negative or no number ends the run with error 106
// before player.dat is looked at; a record beyond the end of player.dat is a short read
// (100). A missing player.dat ends the run through the guard; one that cannot be written
// (read-only, refused) ends it with 5 before the visit.
void LoadPlayer(PlayerSlot& slot, std::string_view record_line, std::string_view drop_file);

// Writes this run's rewards to the record in player.dat, in one write over the record;
// a write that fails puts the record's old bytes back before the report. Does nothing
// unless the record was loaded and has changed; afterwards record and loaded both hold
// what was written.
void SavePlayer(PlayerSlot& slot);
