// The caller's link: the descriptors the caller's bytes come and go on.
//
// Two kinds: standard input/output as the BBS handed them over (a pseudo-terminal, a
// socket or a pipe), or a DEVICE the program opens itself (a serial port or a
// pseudo-terminal, opened with O_NOCTTY). For the run every descriptor is made
// non-blocking and every terminal among them is put in raw mode; LinkRestore puts back
// exactly what was found (file status flags are shared with the BBS's own handle), except
// that HUPCL is cleared on a DEVICE so that leaving never drops DTR under the caller.
//
// Carrier loss in all its forms (end of file, a failed read, POLLHUP or POLLERR with no
// input left, DCD dropping on a device that reports it) sets `carrier_lost`; a write the
// caller does not take (an error, or no progress for the stall limit) sets `send_failed`.
// Neither is ever an error report. The link only notes them; the door kit decides what
// ends when.
//
// Bytes read from the caller wait in `input`, in order, until the kit takes them; it is
// bounded, and nothing more is read while it is full.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kLinkInputMax = 4096;
constexpr int kLinkWriteStallMs = 60000;
constexpr int kLinkDrainMs = 5000;
constexpr int kRipProbeMs = 500;

// The kernel's struct termios2 (generic layout): termios with the line speeds as plain
// numbers, so that speeds classic termios lacks (14400, 28800, 33600) can be set and put
// back.
struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};

struct LinkTerminal {
  int fd = -1;
  termios saved = {};
  bool has_saved2 = false;  // saved2 holds the same modes with the exact speeds
  KernelTermios2 saved2 = {};
};

struct Link {
  bool opened = false;
  int in_fd = -1;
  int out_fd = -1;
  bool own_device = false;       // a DEVICE: closed at the end, HUPCL cleared first
  // What was found, put back by LinkRestore (in reverse order).
  int flags_count = 0;
  int flags_fd[2] = {-1, -1};
  int saved_flags[2] = {0, 0};
  int terminal_count = 0;
  LinkTerminal terminals[2];
  // True when the link is a terminal whose line settings took (the FOSSIL warning
  // is shown when they did not).
  bool line_settings_applied = false;
  bool watch_dcd = false;
  bool carrier_lost = false;
  bool send_failed = false;
  std::string input;
  int write_stall_ms = kLinkWriteStallMs;
};

struct LinkOptions {
  // A DEVICE's speed in bits per second; 0 or negative leaves it as found.
  int32_t speed = 0;
  // XFOSSIL: the whole c_cflag (speed and framing) is left as found and only the
  // buffers are flushed.
  bool keep_line = false;
};

// Standard input/output (or any two descriptors a test gives). They may be one and the
// same terminal or socket.
void LinkOpenStdio(Link& link, int in_fd, int out_fd, const LinkOptions& options);
// Opens the path, which must be a terminal; false (errno set, ENOTTY for anything else)
// when it cannot be opened.
bool LinkOpenDevice(Link& link, const std::string& path, const LinkOptions& options);

// Waits until the kernel's queue for the caller is empty (TIOCOUTQ, SIOCOUTQ), at most
// bound_ms; does nothing for a link that is gone or has no such queue.
void LinkDrain(Link& link, int bound_ms = kLinkDrainMs);
// Terminal modes (TCSANOW) and file status flags as found; closes a DEVICE.
void LinkRestore(Link& link);

// The descriptors to wait on for input and hang-ups (one or two); returns the count.
int LinkPollFds(const Link& link, pollfd* fds);
// Takes in what a wait on LinkPollFds reported: reads what is waiting, notes hang-ups.
void LinkNoteEvents(Link& link, const pollfd* fds, int count);
// The test before a write and on every pass of a key wait: reads what is waiting,
// looks for hang-ups and DCD. True while the caller is there.
bool LinkCarrierPresent(Link& link);

enum class LinkWriteResult { kSent, kFailed, kInterrupted };
// Writes all of bytes, waiting for the caller as long as it keeps taking them (at most
// write_stall_ms without progress). stop_waiting, when given, is asked after every wait;
// true abandons the rest (kInterrupted).
LinkWriteResult LinkWrite(Link& link, std::string_view bytes, bool (*stop_waiting)() = nullptr);

// Sends ESC [ ! and watches the input for at most timeout_ms for a reply beginning
// "RIPSCRIP" (up to 14 bytes), which is taken off the input; other bytes stay as keys.
// Returns true when a reply came.
bool LinkProbeRip(Link& link, int timeout_ms = kRipProbeMs, bool (*stop_waiting)() = nullptr);

// The output speed of a terminal in bits per second, -1 when it cannot be read.
int64_t LineSpeed(int fd);
