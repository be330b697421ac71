/* What every floor does on the caller's link: the module's own screens, captured from a
 * traced visit into SCREENS_DIR/screen.0, screen.1, ..., each sent in one write, with a
 * key read between them, the terminal in raw mode meanwhile. SCREENS_DIR lies outside the
 * game directory, so its files count as no file-system call of the visit.
 */
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include "raw_terminal.h"

enum { kScreenMax = 65536 };

/* A small file into buf (at most size bytes); its length, or -1 when it cannot be opened. */
static long ReadWhole(const char* name, char* buf, long size) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  ssize_t n;
  while (total < size && (n = read(fd, buf + total, (size_t)(size - total))) > 0) total += n;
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
  static char screen[kScreenMax];
  char name[4096];
  ScreenName(name, sizeof name, dir, n);
  long size = ReadWhole(name, screen, kScreenMax);
  if (size > 0) WriteAll(STDOUT_FILENO, screen, size);
}

static int HasScreen(const char* dir, int n) {
  char name[4096];
  ScreenName(name, sizeof name, dir, n);
  return access(name, F_OK) == 0;
}

/* Raw mode on a terminal link, every screen with a key between, the terminal put back.
 * A hang-up is seen at the wait, as a module sees it, and ends the screens there. */
static void PlayScreens(const char* dir) {
  signal(SIGHUP, SIG_IGN);
  struct termios found;
  int tty = MakeRaw(&found);
  for (int n = 0;; ++n) {
    SendScreen(dir, n);
    if (!HasScreen(dir, n + 1)) break;
    struct pollfd key = {STDIN_FILENO, POLLIN, 0};
    char c;
    if (poll(&key, 1, -1) < 0 || read(STDIN_FILENO, &c, 1) != 1) break; /* hung up */
  }
  if (tty) PutBack(&found);
}
