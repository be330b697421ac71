/* The least a module could do for a whole visit, as the yardstick of the benchmarks.
 *
 *   visit_floor NODE SCREENS_DIR
 *
 * Run in a game directory with the caller's link as standard input and output, it reads
 * what the module reads before its first prompt (node<NODE>.dat, info.<NODE>, the
 * player's record in player.dat, KELVARN.DAT when present), puts a terminal link in raw
 * mode and writes SCREENS_DIR/screen.0 (what the module sent up to its first prompt) in
 * one write. Then, for every key the caller types, it writes the next screen.N in one
 * write; after the last one it puts the terminal back, writes the record and the register
 * back and ends. A hang-up ends it at the next wait. Plain system calls, names as they
 * are spelled, no locks: what is left is the unavoidable work.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_link.h"

enum { kRecordSize = 236, kRegisterSize = 152, kFileMax = 65536 };

static char g_buf[kFileMax];

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s NODE SCREENS_DIR\n", argv[0]);
    return 2;
  }
  char name[256];
  snprintf(name, sizeof name, "node%s.dat", argv[1]);
  ReadWhole(name, g_buf, kFileMax);
  snprintf(name, sizeof name, "info.%s", argv[1]);
  if (ReadWhole(name, g_buf, kFileMax) < 0) return 1;
  long record = strtol(g_buf, NULL, 10);
  char player[kRecordSize];
  int players = open("player.dat", O_RDWR | O_CLOEXEC);
  if (players < 0 || pread(players, player, kRecordSize, record * kRecordSize) != kRecordSize) {
    return 1;
  }
  char visits[kRegisterSize];
  memset(visits, 0, sizeof visits);
  int register_fd = open("KELVARN.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (register_fd >= 0) (void)!pread(register_fd, visits, kRegisterSize, 0);

  PlayScreens(argv[2]);
  (void)!pwrite(players, player, kRecordSize, record * kRecordSize);
  if (register_fd >= 0) (void)!pwrite(register_fd, visits, kRegisterSize, 0);
  return 0;
}
