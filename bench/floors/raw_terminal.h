/* The caller's terminal in raw mode for a floor's run, as every module puts it: the modes
 * found are kept and put back at the end. A link that is no terminal is left as it is. */
#pragma once

#include <termios.h>
#include <unistd.h>

/* 1 with the modes found kept in *found, 0 when standard input is no terminal. */
static inline int MakeRaw(struct termios* found) {
  if (tcgetattr(STDIN_FILENO, found) != 0) return 0;
  struct termios raw = *found;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return 1;
}

static inline void PutBack(const struct termios* found) {
  tcsetattr(STDIN_FILENO, TCSANOW, found);
}
