// One node of the contention stress test, run many times at once in one game directory.
//
//   contention_worker WORKER WORKERS CYCLES PLAYERS
//
// Each cycle is a whole visit as far as the shared files go: the drop file info.<node>
// names a record, the record is loaded, rewarded after a short pause (while other nodes
// save the same record) and saved; then a register mark for a record number no other
// worker uses. What was granted and marked is written to result.<WORKER> for the test to
// check against player.dat and KELVARN.DAT. The exit code is that of the run's end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/player_file.h"
#include "hostio/player_record.h"
#include "hostio/visit_register.h"

namespace {

// A fixed day, so that a run across midnight does not start a new day halfway.
constexpr Date kDay{2024, 6, 15};

struct Granted {
  long strength = 0;
  long defense = 0;
};

int RunCycles(int worker, int workers, int cycles, int players, std::vector<Granted>& granted,
              std::vector<int>& marked) {
  const std::string node = std::to_string(worker + 1);
  const int marks_per_worker = kRegisterPlayers / workers;
  srand(static_cast<unsigned>(getpid()));
  try {
    for (int c = 0; c < cycles; ++c) {
      int record = (worker + c) % players;
      PlayerSlot slot;
      LoadPlayer(slot, std::to_string(record), "info." + node);
      int strength = 1 + c % 3;
      RaiseField(slot.record, RecordField::Strength, strength);
      RaiseField(slot.record, RecordField::Defense, 1);
      ::usleep(static_cast<useconds_t>(rand() % 2000));
      SavePlayer(slot);
      granted[record].strength += strength;
      granted[record].defense += 1;

      int mark = worker + workers * (c % marks_per_worker);
      VisitRegister reg;
      VisitedToday(reg, static_cast<int16_t>(mark), kDay);
      MarkVisited(reg, static_cast<int16_t>(mark), kDay);
      marked.push_back(mark);
    }
  } catch (const ModuleEnd& end) {
    return end.exit_code;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: contention_worker WORKER WORKERS CYCLES PLAYERS\n");
    return 2;
  }
  int worker = std::atoi(argv[1]);
  int workers = std::atoi(argv[2]);
  int cycles = std::atoi(argv[3]);
  int players = std::atoi(argv[4]);
  std::vector<Granted> granted(static_cast<size_t>(players));
  std::vector<int> marked;
  int code = RunCycles(worker, workers, cycles, players, granted, marked);

  std::string result_name = "result." + std::to_string(worker);
  FILE* out = std::fopen(result_name.c_str(), "w");
  if (!out) return 1;
  for (int r = 0; r < players; ++r) {
    std::fprintf(out, "granted %d %ld %ld\n", r, granted[r].strength, granted[r].defense);
  }
  for (int m : marked) std::fprintf(out, "marked %d\n", m);
  std::fclose(out);
  return code;
}
