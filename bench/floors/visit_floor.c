/* The least a module could do for a whole visit, as the yardstick of the benchmarks.
 *
 *   visit_floor NODE SCREENS_DIR
 *
 * Run in a game directory with the caller's link as standard input and output, it reads
 * what the module reads before its first prompt (node<NODE>.dat, info.<NODE>, the
 * player's record in player.dat, KELVARN.DAT when present), puts a terminal link in raw
 * mode and writes SCREENS_DIR/screen.0 (what the module sent up to its first prompt) in
 * one write. Then, for every key the caller types, it writes the next screen.N in one
 * write; after the last one it writes the record and the register back, puts the
 * terminal back and ends. A hang-up ends it at the next wait. Plain system calls, names as they
 * are spelled, no locks: what is left is the unavoidable work.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { kRecordSize = 236, kRegisterSize = 152, kFileMax = 65536 };

static char g_buf[kFileMax];

/* The whole of a small file into g_buf; its length, or -1 when it cannot be opened. */
static long ReadWhole(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  ssize_t n;
  while (total < kFileMax && (n = read(fd, g_buf + total, (size_t)(kFileMax - total))) > 0) {
    total += n;
  }
  close(fd);
  return total;
}

static int WriteAll(int fd, const char* bytes, long size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, (size_t)size);
    if (n <= 0) return -1;
    bytes += n;
    size -= n;
  }
  return 0;
}

static void ScreenName(char* name, size_t size, const char* dir, int n) {
  snprintf(name, size, "%s/screen.%d", dir, n);
}

/* Writes SCREENS_DIR/screen.N in one write. */
static void SendScreen(const char* dir, int n) {
  char name[4096];
  ScreenName(name, sizeof name, dir, n);
  long size = ReadWhole(name);
  if (size > 0) WriteAll(STDOUT_FILENO, g_buf, size);
}

static int HasScreen(const char* dir, int n) {
  char name[4096];
  ScreenName(name, sizeof name, dir, n);
  return access(name, F_OK) == 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s NODE SCREENS_DIR\n", argv[0]);
    return 2;
  }
  char name[256];
  snprintf(name, sizeof name, "node%s.dat", argv[1]);
  ReadWhole(name);
  snprintf(name, sizeof name, "info.%s", argv[1]);
  if (ReadWhole(name) < 0) return 1;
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

  signal(SIGHUP, SIG_IGN); /* a hang-up is seen at the wait, as a module sees it */
  struct termios found, raw;
  int tty = tcgetattr(STDIN_FILENO, &found) == 0;
  if (tty) {
    raw = found;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  for (int n = 0;; ++n) {
    SendScreen(argv[2], n);
    if (!HasScreen(argv[2], n + 1)) break;
    struct pollfd key = {STDIN_FILENO, POLLIN, 0};
    char c;
    if (poll(&key, 1, -1) < 0 || read(STDIN_FILENO, &c, 1) != 1) break; /* hung up */
  }
  (void)!pwrite(players, player, kRecordSize, record * kRecordSize);
  if (register_fd >= 0) (void)!pwrite(register_fd, visits, kRegisterSize, 0);
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &found);
  return 0;
}
