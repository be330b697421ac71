#include "installer/install_console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "hostio/dos_error.h"
#include "hostio/sgr.h"
#include "hostio/signal_sets.h"
#include "hostio/text_lines.h"

namespace {

constexpr std::string_view kOutputName = "standard output";
constexpr std::string_view kInputName = "standard input";

struct ConsoleState {
  int input_fd = STDIN_FILENO;
  int output_fd = STDOUT_FILENO;
  char buffer[512];
  size_t buffered = 0;
  size_t next = 0;
  // The last line ended in CR: an LF arriving next belongs to that line end. Remembered
  // rather than waited for, so a terminal that sends CR alone is not kept waiting.
  bool after_cr = false;
};

ConsoleState g_console;

constexpr char kColorReset[] = "\x1b[0m";
// The terminal the signal handler resets, or -1: set before the handler is installed.
volatile sig_atomic_t g_reset_fd = -1;

void ResetColorAndEnd(int signal_number) {
  // Only write() here. The handler was reset to the default on entry (SA_RESETHAND),
  // so the signal raised again ends the program once this handler returns.
  if (g_reset_fd >= 0) {
    ssize_t ignored = ::write(g_reset_fd, kColorReset, sizeof kColorReset - 1);
    (void)ignored;
  }
  ::raise(signal_number);
}

// Waits on a descriptor that someone else left non-blocking.
void WaitUntilReady(int fd, short events, int dos_number, FileOp op, std::string_view name) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) FailDos(dos_number, op, name);
  }
}

// False at end of input.
bool FillBuffer() {
  for (;;) {
    ssize_t n = ::read(g_console.input_fd, g_console.buffer, sizeof g_console.buffer);
    if (n > 0) {
      g_console.buffered = static_cast<size_t>(n);
      g_console.next = 0;
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(g_console.input_fd, POLLIN, dos::kReadFault, FileOp::Read, kInputName);
      continue;
    }
    FailDos(dos::kReadFault, FileOp::Read, kInputName);
  }
}

// The next input byte, or -1 at end of input.
int NextByte() {
  if (g_console.next == g_console.buffered && !FillBuffer()) return -1;
  return static_cast<unsigned char>(g_console.buffer[g_console.next++]);
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(g_console.output_fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntilReady(g_console.output_fd, POLLOUT, dos::kWriteFault, FileOp::Write, kOutputName);
      continue;
    }
    if (n <= 0) FailDos(dos::kWriteFault, FileOp::Write, kOutputName);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ConsoleClear() { ConsoleWrite("\x1b[2J\x1b[H"); }

void ConsoleSetColor(int color) { ConsoleWrite(AbsoluteColorSequence(color)); }

void ConsoleLineEnd() { ConsoleWrite("\n"); }

std::string ConsoleReadLine() {
  std::string line;
  int c = NextByte();
  if (c == '\n' && g_console.after_cr) c = NextByte();
  g_console.after_cr = false;
  if (c < 0) FailDos(dos::kReadFault, FileOp::Read, kInputName);
  while (c >= 0 && c != '\n' && c != '\r') {
    if (line.size() < kMaxTextLength) line += static_cast<char>(c);
    c = NextByte();
  }
  g_console.after_cr = (c == '\r');
  return line;
}

void ConsoleResetColor() {
  if (::isatty(g_console.output_fd) != 1) return;
  ssize_t ignored = ::write(g_console.output_fd, kColorReset, sizeof kColorReset - 1);
  (void)ignored;
}

void ResetColorOnEndingSignals() {
  g_reset_fd = ::isatty(g_console.output_fd) == 1 ? g_console.output_fd : -1;
  struct sigaction action {};
  action.sa_handler = ResetColorAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigset_t ending = EndingSignals();
  sigaddset(&ending, SIGHUP);
  for (int signal_number : kFaultSignals) sigaddset(&ending, signal_number);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&ending, signal_number) == 1) ::sigaction(signal_number, &action, nullptr);
  }
}

void ConsoleUseFds(int input_fd, int output_fd) {
  g_console = ConsoleState{};
  g_console.input_fd = input_fd;
  g_console.output_fd = output_fd;
}

ScopedConsoleFds::ScopedConsoleFds(int input_fd, int output_fd)
    : input_fd_(g_console.input_fd), output_fd_(g_console.output_fd) {
  ConsoleUseFds(input_fd, output_fd);
}

ScopedConsoleFds::~ScopedConsoleFds() { ConsoleUseFds(input_fd_, output_fd_); }
