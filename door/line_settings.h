// A terminal's line settings for the run, on top of the terminal guard's raw mode.
//
// A DEVICE gets 8 data bits, no parity, 1 stop bit at the speed asked for, in the same
// tcsetattr as raw mode: a classic termios speed by its code, any other (14400, 28800,
// 33600) through termios2 right after. With XFOSSIL its whole c_cflag (speed and framing)
// is left as found and only the buffers are flushed. The guard puts back classic termios,
// which cannot name every speed; a line whose speed changed also has its exact speeds as
// found (termios2) put back after it. A DEVICE is put back with HUPCL cleared, so that
// leaving never drops DTR under the caller.
#pragma once

#include <termios.h>

#include <cstdint>

#include "door/terminal_guard.h"

// The kernel's struct termios2 (generic layout): termios with the line speeds as plain
// numbers, so that speeds classic termios lacks (14400, 28800, 33600) can be set and put
// back.
struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};

// A DEVICE whose speed the link sets: its modes as found, with the exact speeds, put
// back on top of the guard's classic termios (which cannot name every speed).
struct LinkSpeedFound {
  int fd = -1;
  bool saved = false;
  KernelTermios2 modes = {};
};

struct LineRequest {
  bool device = false;     // a DEVICE: 8N1 at `speed`, HUPCL cleared when put back
  int32_t speed = 0;       // bits per second; 0 or negative leaves it as found
  bool keep_line = false;  // XFOSSIL
};

// Puts terminal `fd` in raw mode through `guard` (and, for a DEVICE, 8N1 at the speed
// asked for, in the same call), noting in `speed_found` what a changed speed was. Returns
// false when fd is no terminal or the modes did not take.
bool TakeLine(TerminalGuard& guard, LinkSpeedFound& speed_found, int fd,
              const LineRequest& request);
// After the guard has put the modes back: the exact speeds as found, HUPCL cleared as the
// guard put it back. Leaves `speed_found` empty.
void PutSpeedBack(LinkSpeedFound& speed_found);

// The output speed of a terminal in bits per second, -1 when it cannot be read.
int64_t LineSpeed(int fd);
