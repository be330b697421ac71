// Sets up a game directory for trying the module by hand:
//   make_game_dir DIR [RECORD]
// creates DIR when it is missing, writes player.dat with sample players, info.1 for a
// local call as RECORD (default 0), node1.dat, and the KELVARN.EXE link to the kelvarn
// program built beside this one. Anything else on the command line is refused, so that
// a mistyped option never becomes a directory of that name.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/game_dir.h"

namespace {

constexpr const char* kUsage =
    "usage: make_game_dir DIR [RECORD]\n"
    "Creates the game directory DIR (when missing) with sample players, node 1's\n"
    "configuration, a drop file for a local call as player RECORD (default 0) and the\n"
    "KELVARN.EXE link.\n";

// A record number as the drop file's first line holds it: an optional minus sign, then
// decimal digits.
bool IsRecordNumber(const std::string& text) {
  size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
  if (text.size() == digits) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int Refuse(const std::string& why) {
  std::fprintf(stderr, "make_game_dir: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3) return Refuse(argc < 2 ? "no directory given" : "too many arguments");
  std::string dir = argv[1];
  if (dir.empty() || dir[0] == '-') return Refuse("unknown option " + dir);
  DropFileLines drop;
  drop.record_number = argc > 2 ? argv[2] : "0";
  if (!IsRecordNumber(drop.record_number)) {
    return Refuse("RECORD must be a number, not " + drop.record_number);
  }
  drop.caller_name = "Demo Caller";
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "make_game_dir: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  WriteSampleGameDir(dir, 1, drop);
  struct stat st;
  if (::stat((dir + "/player.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "make_game_dir: cannot write the game files in %s\n", dir.c_str());
    return 1;
  }
  std::string self = argv[0];
  std::string bin_dir = self.substr(0, self.find_last_of('/') + 1);
  char real[4096];
  std::string target = realpath((bin_dir + "kelvarn").c_str(), real) ? real : bin_dir + "kelvarn";
  std::string link = dir + "/KELVARN.EXE";
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "make_game_dir: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("Game directory %s: %zu players, info.1 for record %s\n", dir.c_str(),
              SamplePlayers().size(), drop.record_number.c_str());
  return 0;
}
