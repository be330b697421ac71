// Sets up a game directory for trying the module by hand:
//   make_game_dir DIR [RECORD]
// writes player.dat with sample players, info.1 for a local call as RECORD (default 0),
// node1.dat, and the KELVARN.EXE link to the kelvarn program built beside this one.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/game_dir.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RECORD]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  DropFileLines drop;
  drop.record_number = argc > 2 ? argv[2] : "0";
  drop.caller_name = "Demo Caller";
  WriteSampleGameDir(dir, 1, drop);
  std::string self = argv[0];
  std::string bin_dir = self.substr(0, self.find_last_of('/') + 1);
  char real[4096];
  std::string target = realpath((bin_dir + "kelvarn").c_str(), real) ? real : bin_dir + "kelvarn";
  std::string link = dir + "/KELVARN.EXE";
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) perror("symlink");
  std::printf("Game directory %s: %zu players, info.1 for record %s\n", dir.c_str(),
              SamplePlayers().size(), drop.record_number.c_str());
  return 0;
}
