// The sysop's terminal: where the local screen model is drawn and the local keys come
// from.
//
// The console draws in place (no alternate screen), only the cells that changed since
// the last frame, and in CP437 as UTF-8 when the locale asks for UTF-8. A keyboard that
// is a terminal is put in raw mode for the run; the input and output are made
// non-blocking, and both the mode and the file status flags (shared with whoever handed
// us the descriptors) are put back by Restore, through one terminal guard
// (door/terminal_guard.h), which also notes them for a fault signal.
//
// The keys are read and the frames written through ports (door/byte_port.h): the
// terminal's descriptors, or a port without one (a test's sysop), which stands for a
// terminal in raw mode of the standard size, with no modes to take or put back.
//
// A headless console keeps nothing and draws nothing: the model stays with its owner.
// The console never waits on its terminal. A terminal whose output is held (Scroll Lock,
// a stopped terminal) has not failed: frames are skipped while it holds, the owner waits
// for it to take output again (HeldFd) in its one wait, and the next frame is
// drawn whole. Only a terminal that fails (an error, a hang-up) makes the console
// headless; its keyboard then counts as ended. It never ends the run by itself.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/byte_port.h"
#include "door/event_loop.h"
#include "door/key_decoder.h"
#include "door/local_screen.h"
#include "door/owned_fd.h"
#include "door/terminal_guard.h"

// True when the first of LC_ALL, LC_CTYPE, LANG that is set and not empty names UTF-8.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

class Console {
 public:
  Console() = default;
  Console(Console&&) = default;
  Console& operator=(Console&&) = default;
  ~Console() { found_.PutBack(); }

  // Opens the sysop's terminal: an empty `path` means standard input and output, whatever
  // they are; else `path`, which must be a terminal, is opened read-write without becoming
  // the controlling terminal. Returns false, with errno set (ENOTTY for a path that is not
  // a terminal), when the path cannot be opened.
  bool Open(const std::string& path);
  // Takes over `fd`, a terminal handed over by a watcher, exactly as a CONSOLE path: the
  // console closes it at the end. `utf8` is the watcher's locale, not ours.
  void Adopt(OwnedFd fd, bool utf8);
  // A console on a port without a descriptor, keys and screen on the one port, drawn as
  // bytes (no UTF-8); the port outlives the console.
  void OpenPort(BytePort& port);
  void OpenHeadless();

  // Draws what changed since the last draw (everything at the first one, after the
  // terminal's size changed, or after its output was held), without waiting: while the
  // terminal holds its output, the frame is skipped.
  void Draw(const LocalScreen& s);
  // The descriptor to wait on for POLLOUT while the terminal holds its output; -1 when it
  // does not.
  int HeldFd() const;

  // The next draw is a whole one: the terminal was resized, and what it shows may have
  // been reflowed or cut whatever size it ends up with.
  void RedrawWhole();

  // The console's part of a wait (door/event_loop.h): its keys while they can come, and
  // its terminal while that holds its output (the next frame is drawn once it takes
  // output again; nothing else waits on it). No handler: the owner reads the keys after
  // the pass.
  void AddToWait(EventLoop& loop) const;
  // True while keys can come: not headless, and the keyboard's input has not ended.
  bool HasKeys() const { return !headless_ && !keys_ended_; }
  // The descriptor to poll for keys; -1 when there is none (headless, input ended, or a
  // port without one).
  int KeyFd() const;
  // Reads the bytes waiting, without blocking, and decodes them. *eof (when given) is set
  // once the keyboard's input has ended or failed, or the terminal failed, and on every
  // later call; a console headless from the start has no keyboard and never reports it.
  void ReadKeys(int64_t now_ms, std::vector<LocalKey>& out, bool* eof);
  void KeyTimeout(int64_t now_ms, std::vector<LocalKey>& out);
  int KeyWaitMs(int64_t now_ms) const;

  // Puts the terminal back: colours reset, automatic wrap and the cursor on, the cursor
  // below the drawing so the last screen stays visible (as far as a terminal that holds its
  // output takes it now), then the keyboard's mode (at once) and the file status flags.
  // Safe to call twice.
  void Restore();
  // Writes a text (an error report) to the sysop's terminal after Restore; every
  // "\n" goes out as CR LF and bytes outside printable ASCII as "?".
  void WriteAfterRestore(std::string_view text);
  // Restore, then closes a terminal that was opened from a path.
  void Close();

  // Questions about the console as it stands.
  bool headless() const { return headless_; }
  bool failed() const { return failed_; }  // its terminal failed: headless since
  bool held() const { return held_; }      // its terminal took no more output
  bool in_is_tty() const { return in_is_tty_; }
  bool drawn() const { return drawn_; }    // the last frame is what the terminal shows
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  // CP437 as UTF-8 (on) or as bytes; tests that read the drawing back as ASCII set it off.
  void SetUtf8(bool on) { utf8_ = on; }

 private:
  BytePort& Keys() { return given_ != nullptr ? *given_ : static_cast<BytePort&>(keys_port_); }
  const BytePort& Keys() const { return const_cast<Console*>(this)->Keys(); }
  BytePort& Screen() {
    return given_ != nullptr ? *given_ : static_cast<BytePort&>(screen_port_);
  }
  const BytePort& Screen() const { return const_cast<Console*>(this)->Screen(); }
  bool HasScreen() const { return !headless_ && (given_ != nullptr || out_fd_ >= 0); }
  void QueryTerminalSize();
  void PutModeBack();
  void CloseOwned();
  void GiveUpTerminal();
  bool SendUnsent();
  void SetUpTerminal(bool utf8);

  int in_fd_ = -1, out_fd_ = -1;  // -1: none
  FdPort keys_port_, screen_port_;  // the descriptors as ports
  BytePort* given_ = nullptr;       // OpenPort's, keys and screen; else the descriptors'
  bool headless_ = true;
  bool in_is_tty_ = false;
  bool utf8_ = false;

  // The keyboard's mode and both descriptors' flags as found. Before `owned_`: a console
  // replaced or destroyed unrestored puts them back before its terminal is closed.
  TerminalGuard found_;
  OwnedFd owned_;                // opened from a path or handed over: one for both
  bool restored_ = false;

  bool keys_ended_ = false;      // end of input, or a keyboard that failed
  KeyDecoder keys_;

  bool drawn_ = false;           // last_drawn_ is what the terminal shows
  LocalScreen last_drawn_;
  std::string unsent_;           // the rest of a frame the terminal did not take whole
  bool held_ = false;            // the terminal took no more output: frames are skipped
  bool failed_ = false;          // the terminal failed: headless since
  int term_rows_ = kScreenRows, term_cols_ = kScreenColumns;
};

