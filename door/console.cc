#include "door/console.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "door/event_loop.h"
#include "door/screen_render.h"
#include "door/terminal_open.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"

namespace {

// How long an error report after the restore may wait for the terminal.
constexpr int kWriteTimeoutMs = 2000;

bool NamesUtf8(std::string_view value) {
  std::string upper = UpperCase(value);
  return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

// Writes all of `bytes`, waiting for the terminal at most kWriteTimeoutMs in all (on the
// real clock: a bound against a terminal that never takes output). The run's wait is
// over by then: this is the terminal being put back.
bool WriteBounded(int fd, std::string_view bytes) {
  const int64_t until = MonotonicClockMs() + kWriteTimeoutMs;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return false;
    int64_t left = until - MonotonicClockMs();
    if (left <= 0) return false;
    if (WaitForFile(fd, kLoopWritable, static_cast<int>(left)) & (kLoopError | kLoopInvalid)) {
      return false;
    }
  }
  return true;
}

void QueryTerminalSize(Console& c) {
  winsize ws{};
  if (::ioctl(c.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    c.term_rows = ws.ws_row;
    c.term_cols = ws.ws_col;
  } else {
    c.term_rows = kScreenRows;
    c.term_cols = kScreenColumns;
  }
}

// Mode and flags back, without writing anything to the terminal.
void PutModeBack(Console& c) { c.found.PutBack(); }

void CloseOwned(Console& c) {
  c.owned.reset();
  c.in_fd = c.out_fd = -1;
}

// The terminal failed: leave it as we found it, as far as it still listens, and stop.
// Its keyboard has ended with it.
void GiveUpTerminal(Console& c) {
  PutModeBack(c);
  CloseOwned(c);
  c.restored = true;
  c.headless = true;
  c.failed = true;
  c.keys_ended = true;
  c.unsent.clear();
}

// Sends what the terminal takes of c.unsent now. True when all of it went; false when
// the terminal holds its output (the next frame is then drawn whole) or failed.
bool SendUnsent(Console& c) {
  while (!c.unsent.empty()) {
    ssize_t n = ::write(c.out_fd, c.unsent.data(), c.unsent.size());
    if (n > 0) {
      c.unsent.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.held = true;
      c.drawn = false;
      return false;
    }
    GiveUpTerminal(c);
    return false;
  }
  c.held = false;
  return true;
}

}  // namespace

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  return false;
}

namespace {

// Everything a console needs once its descriptors are in place, the same for every kind.
void SetUpTerminal(Console& c, bool utf8) {
  c.headless = false;
  c.utf8 = utf8;
  if (!c.found.MakeNonBlocking(c.in_fd)) c.keys_ended = true;  // no usable input descriptor
  if (c.out_fd != c.in_fd) c.found.MakeNonBlocking(c.out_fd);
  c.in_is_tty = !c.keys_ended && ::isatty(c.in_fd);
  if (c.in_is_tty) c.found.MakeRaw(c.in_fd);
  c.keys.lf_is_enter = !c.in_is_tty;
  QueryTerminalSize(c);
}

bool LocaleSaysUtf8() {
  return LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace

bool ConsoleOpen(Console& c, const std::string& path) {
  c = Console{};
  if (path.empty()) {
    c.in_fd = STDIN_FILENO;
    c.out_fd = STDOUT_FILENO;
  } else {
    c.owned = OpenTerminal(path);
    if (!c.owned.valid()) return false;
    c.in_fd = c.out_fd = c.owned.get();
  }
  SetUpTerminal(c, LocaleSaysUtf8());
  return true;
}

void ConsoleAdopt(Console& c, OwnedFd fd, bool utf8) {
  c = Console{};
  c.owned = std::move(fd);
  c.in_fd = c.out_fd = c.owned.get();
  SetUpTerminal(c, utf8);
}

void ConsoleOpenHeadless(Console& c) { c = Console{}; }

void ConsoleDraw(Console& c, const LocalScreen& s) {
  if (c.headless || c.out_fd < 0) return;
  int rows = c.term_rows, cols = c.term_cols;
  QueryTerminalSize(c);
  if (rows != c.term_rows || cols != c.term_cols) c.drawn = false;
  // A frame cut short is finished first: its escape sequences must not be left open.
  if (!SendUnsent(c)) return;
  std::string bytes = RenderScreen(c.drawn ? &c.last_drawn : nullptr, s, c.utf8, c.term_rows,
                                   c.term_cols);
  if (bytes.empty()) return;
  c.unsent = std::move(bytes);
  size_t size = c.unsent.size();
  c.last_drawn = s;
  c.drawn = true;
  // A frame the terminal took nothing of is skipped whole.
  if (!SendUnsent(c) && c.unsent.size() == size) c.unsent.clear();
}

void ConsoleRedrawWhole(Console& c) { c.drawn = false; }

int ConsoleHeldFd(const Console& c) { return c.headless || !c.held ? -1 : c.out_fd; }

int ConsoleKeyFd(const Console& c) { return c.headless || c.keys_ended ? -1 : c.in_fd; }

void ConsoleReadKeys(Console& c, int64_t now_ms, std::vector<LocalKey>& out, bool* eof) {
  if (eof != nullptr) *eof = c.failed;
  if (c.headless) return;
  // Bounded, so that a keyboard fed from a large file cannot hold up the caller.
  for (int reads = 0; reads < 8 && !c.keys_ended; ++reads) {
    uint8_t buffer[256];
    ssize_t n = ::read(c.in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      DecodeKeyFlush(c.keys, out);
      c.keys_ended = true;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) DecodeKeyByte(c.keys, buffer[i], now_ms, out);
  }
  if (eof != nullptr) *eof = c.keys_ended;
}

void ConsoleKeyTimeout(Console& c, int64_t now_ms, std::vector<LocalKey>& out) {
  if (!c.headless) DecodeKeyTimeout(c.keys, now_ms, out);
}

int ConsoleKeyWaitMs(const Console& c, int64_t now_ms) {
  return c.headless ? -1 : DecodeKeyWaitMs(c.keys, now_ms);
}

void ConsoleRestore(Console& c) {
  if (c.restored || c.headless) return;
  c.restored = true;
  if ((c.drawn || c.held) && c.out_fd >= 0 && SendUnsent(c)) {
    // The status row is on the terminal's last row, so below the drawing is a new line.
    c.unsent = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[" + std::to_string(c.term_rows) + ";1H\r\n";
    SendUnsent(c);
  }
  PutModeBack(c);
}

void ConsoleWriteAfterRestore(Console& c, std::string_view text) {
  if (c.out_fd < 0) return;
  std::string safe;
  for (char ch : text) {
    if (ch == '\n') {
      safe += "\r\n";
    } else if ((ch >= 0x20 && ch <= 0x7E) || ch == '\r' || ch == '\t') {
      safe += ch;
    } else {
      safe += '?';
    }
  }
  WriteBounded(c.out_fd, safe);
}

void ConsoleClose(Console& c) {
  ConsoleRestore(c);
  CloseOwned(c);
  c.headless = true;
}
