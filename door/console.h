// The sysop's terminal: where the local screen model is drawn and the local keys come
// from.
//
// The console draws in place (no alternate screen), only the cells that changed since
// the last frame, and in CP437 as UTF-8 when the locale asks for UTF-8. A keyboard that
// is a terminal is put in raw mode for the run; the input and output are made
// non-blocking, and both the mode and the file status flags (shared with whoever handed
// us the descriptors) are put back by ConsoleRestore, through one terminal guard
// (door/terminal_guard.h), which also notes them for a fault signal.
//
// A headless console keeps nothing and draws nothing: the model stays with its owner.
// The console never waits on its terminal. A terminal whose output is held (Scroll Lock,
// a stopped terminal) has not failed: frames are skipped while it holds, the owner waits
// for it to take output again (ConsoleHeldFd) in its one wait, and the next frame is
// drawn whole. Only a terminal that fails (an error, a hang-up) makes the console
// headless; its keyboard then counts as ended. It never ends the run by itself.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/key_decoder.h"
#include "door/local_screen.h"
#include "door/owned_fd.h"
#include "door/terminal_guard.h"

struct Console {
  int in_fd = -1, out_fd = -1;  // -1: none
  bool headless = true;
  bool in_is_tty = false;
  bool utf8 = false;

  // The keyboard's mode and both descriptors' flags as found. Before `owned`: a console
  // replaced or destroyed unrestored puts them back before its terminal is closed.
  TerminalGuard found;
  OwnedFd owned;                // opened from a path or handed over: one for both
  bool restored = false;

  bool keys_ended = false;      // end of input, or a keyboard that failed
  KeyDecoder keys;

  bool drawn = false;           // last_drawn is what the terminal shows
  LocalScreen last_drawn;
  std::string unsent;           // the rest of a frame the terminal did not take whole
  bool held = false;            // the terminal took no more output: frames are skipped
  bool failed = false;          // the terminal failed: headless since
  int term_rows = kScreenRows, term_cols = kScreenColumns;

  Console() = default;
  Console(Console&&) = default;
  Console& operator=(Console&&) = default;
  ~Console() { found.PutBack(); }
};

// True when the first of LC_ALL, LC_CTYPE, LANG that is set and not empty names UTF-8.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// Opens the sysop's terminal: an empty `path` means standard input and output, whatever
// they are; else `path`, which must be a terminal, is opened read-write without becoming
// the controlling terminal. Returns false, with errno set (ENOTTY for a path that is not
// a terminal), when the path cannot be opened.
bool ConsoleOpen(Console& c, const std::string& path);
// Takes over `fd`, a terminal handed over by a watcher, exactly as a CONSOLE path: the
// console closes it at the end. `utf8` is the watcher's locale, not ours.
void ConsoleAdopt(Console& c, OwnedFd fd, bool utf8);
void ConsoleOpenHeadless(Console& c);

// Draws what changed since the last draw (everything at the first one, after the
// terminal's size changed, or after its output was held), without waiting: while the
// terminal holds its output, the frame is skipped.
void ConsoleDraw(Console& c, const LocalScreen& s);
// The descriptor to wait on for POLLOUT while the terminal holds its output; -1 when it
// does not.
int ConsoleHeldFd(const Console& c);

// The next draw is a whole one: the terminal was resized, and what it shows may have
// been reflowed or cut whatever size it ends up with.
void ConsoleRedrawWhole(Console& c);

// The descriptor to poll for keys; -1 when there is none (headless, or input ended).
int ConsoleKeyFd(const Console& c);
// Reads the bytes waiting, without blocking, and decodes them. *eof (when given) is set
// once the keyboard's input has ended or failed, or the terminal failed, and on every
// later call; a console headless from the start has no keyboard and never reports it.
void ConsoleReadKeys(Console& c, int64_t now_ms, std::vector<LocalKey>& out, bool* eof);
void ConsoleKeyTimeout(Console& c, int64_t now_ms, std::vector<LocalKey>& out);
int ConsoleKeyWaitMs(const Console& c, int64_t now_ms);

// Puts the terminal back: colours reset, automatic wrap and the cursor on, the cursor
// below the drawing so the last screen stays visible (as far as a terminal that holds its
// output takes it now), then the keyboard's mode (at once) and the file status flags.
// Safe to call twice.
void ConsoleRestore(Console& c);
// Writes a text (an error report) to the sysop's terminal after ConsoleRestore; every
// "\n" goes out as CR LF and bytes outside printable ASCII as "?".
void ConsoleWriteAfterRestore(Console& c, std::string_view text);
// ConsoleRestore, then closes a terminal that was opened from a path.
void ConsoleClose(Console& c);
