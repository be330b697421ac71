// Terminals and descriptors taken for a while: their state as found, put back on every
// way out.
//
// A terminal's modes and a descriptor's file status flags are shared with whoever
// handed the descriptor over (the BBS, the sysop's shell, the watcher's user), so what
// is changed for the run is noted first and put back exactly, with TCSANOW, when the
// guard is put back, reset by a move, or destroyed (an exception on its way out
// included). Every note is also made for a fault signal (hostio/fault_restore.h), which
// puts the same values back when the process dies by one.
//
// Raw mode is the one the programs read keys and send bytes in: no echo, no line
// editing, no signals from keys, no CR/LF translation either way, all eight bits of
// every byte as it comes (no stripping, no parity marks, no break as a signal), no
// flow-control keys; a read returns from the first byte. The line itself (speed and
// framing, c_cflag) stays as found: it is the business of whoever drives the line (the
// link's DEVICE, through LineSettings), never of raw mode.
//
// Put back in the reverse order of taking, modes before flags, like the fault handler:
// two descriptors that share one open file (standard input and output, dup'ed from one
// terminal) come back to what the first of them found.
#pragma once

#include <termios.h>

#include <functional>
#include <vector>

#include "hostio/fault_restore.h"

// The raw modes for a terminal found in `found`.
termios RawModesOf(const termios& found);

class TerminalGuard {
 public:
  struct RawOptions {
    // Called with the raw modes before they are set, so that what a line needs on top
    // (a device's framing and speed) takes in the same tcsetattr; the terminal is still
    // as found. Not called for a terminal this guard holds already.
    std::function<void(int fd, termios& raw)> line_settings;
    // c_cflag bits taken out of what is put back and of what a fault signal puts back:
    // HUPCL on a device, so that leaving never drops DTR under the caller.
    tcflag_t put_back_without = 0;
  };

  TerminalGuard() = default;
  TerminalGuard(TerminalGuard&& other) noexcept;
  // Puts back what this guard holds, then holds what `other` held.
  TerminalGuard& operator=(TerminalGuard&& other) noexcept;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard() { PutBack(); }

  // Notes fd's file status flags and makes it non-blocking. True when it is non-blocking
  // now (a descriptor this guard holds already included); false, with nothing noted,
  // when its flags could not be read or set.
  bool MakeNonBlocking(int fd);

  // Notes fd's modes and puts it in raw mode. True when fd is a terminal in raw mode now
  // (one this guard holds already, through this or another descriptor, included); false,
  // with nothing noted, when fd is no terminal or the modes did not take.
  bool MakeRaw(int fd, const RawOptions& options);
  bool MakeRaw(int fd) { return MakeRaw(fd, RawOptions{}); }

  // Everything noted back as found and forgotten; nothing for a guard that holds nothing.
  void PutBack();
  bool holds_anything() const { return !modes_.empty() || !flags_.empty(); }

 private:
  struct FoundModes {
    int fd;
    termios modes;  // what is put back
    FaultNote note;
  };
  struct FoundFlags {
    int fd;
    int flags;
    FaultNote note;
  };
  std::vector<FoundModes> modes_;
  std::vector<FoundFlags> flags_;
};
