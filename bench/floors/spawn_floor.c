/* What the machine cannot avoid for a visit, without any of its work: a small program,
 * linked statically so that nothing is loaded at its start, that puts the caller's
 * terminal in raw mode, writes a prompt, reads one key and does that KEYS times, then puts
 * the terminal back and ends.
 *
 *   spawn_floor KEYS
 *
 * Many of them started at once show what starting that many processes, and serving
 * their terminals, costs on this machine and in this harness.
 */
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "raw_terminal.h"

int main(int argc, char** argv) {
  int keys = argc > 1 ? atoi(argv[1]) : 0;
  struct termios found;
  int tty = MakeRaw(&found);
  for (int n = 0; n < keys; ++n) {
    if (write(STDOUT_FILENO, "] ", 2) != 2) break;
    struct pollfd key = {STDIN_FILENO, POLLIN, 0};
    char c;
    if (poll(&key, 1, -1) < 0 || read(STDIN_FILENO, &c, 1) != 1) break; /* hung up */
  }
  if (tty) PutBack(&found);
  return 0;
}
