// Writes the examples' player.dat: make_sample_players FILE
// The sample players of the demo, with every byte the module neither reads nor writes
// set to 0, so that a sysop who dumps the file sees only the fields the module uses.
#include <cstdio>
#include <fstream>
#include <vector>

#include "hostio/player_record.h"
#include "tests/support/game_dir.h"

namespace {

// The bytes the module uses: the name, Defense and Strength, Power, the skill and use
// points (see hostio/player_record.h).
bool UsedByTheModule(size_t offset, size_t name_length) {
  return offset <= name_length || (offset >= 117 && offset < 121) ||
         (offset >= 127 && offset < 129) || (offset >= 214 && offset < 220);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::vector<PlayerRecord> records;
  int index = 0;
  for (const SamplePlayer& player : SamplePlayers()) {
    PlayerRecord record = SampleRecord(player, index++);
    for (size_t i = 0; i < record.bytes.size(); ++i) {
      if (!UsedByTheModule(i, player.name.size())) record.bytes[i] = 0;
    }
    records.push_back(record);
  }
  std::string bytes = PlayerFileBytes(records);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
