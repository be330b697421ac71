// Sample game directories: a player file, drop files and a node configuration, written
// the way the host game and a BBS would leave them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostio/player_record.h"

struct SamplePlayer {
  std::string name;  // may hold colour codes
  uint16_t power;
  int16_t strength;
  int16_t defense;
};

// The players a sample directory holds, record 0 first.
const std::vector<SamplePlayer>& SamplePlayers();

// A record with the host's bytes filled in (a recognisable pattern everywhere the
// module must not touch) and the sample's fields set.
PlayerRecord SampleRecord(const SamplePlayer& player, int index);
std::string PlayerFileBytes(const std::vector<PlayerRecord>& records);
std::string SamplePlayerFile();

struct DropFileLines {
  std::string record_number = "0";
  int display_mode = 1;
  int minutes_left = 60;
  std::string caller_name = "Sample Caller";
  int com_port = 0;
  long baud_rate = 0;
  long locked_baud = 0;
};
// A remote call on COM1 at 38400 bit/s whose terminal needs no graphics probe.
DropFileLines RemoteCall(std::string record_number, int minutes_left = 60);

// Record `index` of a player file's bytes, and the bytes with that record replaced.
PlayerRecord RecordIn(const std::string& players, int index);
std::string WithRecord(std::string players, int index, const PlayerRecord& record);

// INFO.<node>, CR LF line ends.
std::string DropFileBytes(const DropFileLines& lines);

// node<N>.dat with the given extra keyword lines after a small standard set.
std::string NodeConfigBytes(const std::vector<std::string>& extra_lines = {});

// The register's date key for today's local date (days_offset days away).
uint16_t TodayKey(int days_offset = 0);
// KELVARN.DAT's 152 bytes: the key, then a flag of 1 for each record in flags.
std::string RegisterBytes(uint16_t key, const std::vector<int>& flags);

// Writes player.dat, info.<node>, node<node>.dat into dir.
void WriteSampleGameDir(const std::string& dir, int node, const DropFileLines& drop,
                        const std::vector<std::string>& config_lines = {});
