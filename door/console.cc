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
// over by then: this is the terminal being put back. A port without a descriptor is not
// waited on.
bool WriteBounded(BytePort& port, std::string_view bytes) {
  const int64_t until = MonotonicClockMs() + kWriteTimeoutMs;
  while (!bytes.empty()) {
    ssize_t n = port.WriteNow(bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return false;
    int64_t left = until - MonotonicClockMs();
    if (left <= 0 || port.fd() < 0) return false;
    if (WaitForFile(port.fd(), kLoopWritable, static_cast<int>(left)) & (kLoopError | kLoopInvalid)) {
      return false;
    }
  }
  return true;
}

bool LocaleSaysUtf8() {
  return LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace

void Console::QueryTerminalSize() {
  if (given_ != nullptr) return;  // a port's is the standard size
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    term_rows_ = ws.ws_row;
    term_cols_ = ws.ws_col;
  } else {
    term_rows_ = kScreenRows;
    term_cols_ = kScreenColumns;
  }
}

// Mode and flags back, without writing anything to the terminal.
void Console::PutModeBack() { found_.PutBack(); }

void Console::CloseOwned() {
  owned_.reset();
  in_fd_ = out_fd_ = -1;
}

// The terminal failed: leave it as we found it, as far as it still listens, and stop.
// Its keyboard has ended with it.
void Console::GiveUpTerminal() {
  PutModeBack();
  CloseOwned();
  restored_ = true;
  headless_ = true;
  failed_ = true;
  keys_ended_ = true;
  unsent_.clear();
}

// Sends what the terminal takes of unsent_ now. True when all of it went; false when
// the terminal holds its output (the next frame is then drawn whole) or failed.
bool Console::SendUnsent() {
  while (!unsent_.empty()) {
    ssize_t n = Screen().WriteNow(unsent_.data(), unsent_.size());
    if (n > 0) {
      unsent_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      held_ = true;
      drawn_ = false;
      return false;
    }
    GiveUpTerminal();
    return false;
  }
  held_ = false;
  return true;
}

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  return false;
}

// Everything a console needs once its descriptors are in place, the same for every kind.
void Console::SetUpTerminal(bool utf8) {
  keys_port_ = FdPort(in_fd_);
  screen_port_ = FdPort(out_fd_);
  headless_ = false;
  utf8_ = utf8;
  if (!found_.MakeNonBlocking(in_fd_)) keys_ended_ = true;  // no usable input descriptor
  if (out_fd_ != in_fd_) found_.MakeNonBlocking(out_fd_);
  in_is_tty_ = !keys_ended_ && ::isatty(in_fd_);
  if (in_is_tty_) found_.MakeRaw(in_fd_);
  keys_.lf_is_enter = !in_is_tty_;
  QueryTerminalSize();
}

bool Console::Open(const std::string& path) {
  *this = Console{};
  if (path.empty()) {
    in_fd_ = STDIN_FILENO;
    out_fd_ = STDOUT_FILENO;
  } else {
    owned_ = OpenTerminal(path);
    if (!owned_.valid()) return false;
    in_fd_ = out_fd_ = owned_.get();
  }
  SetUpTerminal(LocaleSaysUtf8());
  return true;
}

void Console::Adopt(OwnedFd fd, bool utf8) {
  *this = Console{};
  owned_ = std::move(fd);
  in_fd_ = out_fd_ = owned_.get();
  SetUpTerminal(utf8);
}

void Console::OpenPort(BytePort& port) {
  *this = Console{};
  given_ = &port;
  headless_ = false;
  keys_.lf_is_enter = false;  // a terminal's keys, as a raw keyboard gives them
}

void Console::OpenHeadless() { *this = Console{}; }

void Console::Draw(const LocalScreen& s) {
  if (!HasScreen()) return;
  int rows = term_rows_, cols = term_cols_;
  QueryTerminalSize();
  if (rows != term_rows_ || cols != term_cols_) drawn_ = false;
  // A frame cut short is finished first: its escape sequences must not be left open.
  if (!SendUnsent()) return;
  std::string bytes = RenderScreen(drawn_ ? &last_drawn_ : nullptr, s, utf8_, term_rows_,
                                   term_cols_);
  if (bytes.empty()) return;
  unsent_ = std::move(bytes);
  size_t size = unsent_.size();
  last_drawn_ = s;
  drawn_ = true;
  // A frame the terminal took nothing of is skipped whole.
  if (!SendUnsent() && unsent_.size() == size) unsent_.clear();
}

void Console::RedrawWhole() { drawn_ = false; }

int Console::HeldFd() const { return headless_ || !held_ ? -1 : out_fd_; }

int Console::KeyFd() const { return HasKeys() ? in_fd_ : -1; }

void Console::AddToWait(EventLoop& loop) const {
  if (HasKeys()) loop.AddPort(Keys(), kLoopReadable);
  if (!headless_ && held_) loop.AddPort(Screen(), kLoopWritable);
}

void Console::ReadKeys(int64_t now_ms, std::vector<LocalKey>& out, bool* eof) {
  if (eof != nullptr) *eof = failed_;
  if (headless_) return;
  // Bounded, so that a keyboard fed from a large file cannot hold up the caller.
  for (int reads = 0; reads < 8 && !keys_ended_; ++reads) {
    uint8_t buffer[256];
    ssize_t n = Keys().ReadNow(reinterpret_cast<char*>(buffer), sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      DecodeKeyFlush(keys_, out);
      keys_ended_ = true;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) DecodeKeyByte(keys_, buffer[i], now_ms, out);
  }
  if (eof != nullptr) *eof = keys_ended_;
}

void Console::KeyTimeout(int64_t now_ms, std::vector<LocalKey>& out) {
  if (!headless_) DecodeKeyTimeout(keys_, now_ms, out);
}

int Console::KeyWaitMs(int64_t now_ms) const {
  return headless_ ? -1 : DecodeKeyWaitMs(keys_, now_ms);
}

void Console::Restore() {
  if (restored_ || headless_) return;
  restored_ = true;
  if ((drawn_ || held_) && HasScreen() && SendUnsent()) {
    // The status row is on the terminal's last row, so below the drawing is a new line.
    unsent_ = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[" + std::to_string(term_rows_) + ";1H\r\n";
    SendUnsent();
  }
  PutModeBack();
}

void Console::WriteAfterRestore(std::string_view text) {
  if (given_ == nullptr && out_fd_ < 0) return;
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
  WriteBounded(Screen(), safe);
}

void Console::Close() {
  Restore();
  CloseOwned();
  headless_ = true;
}
