// The relay on the sysop's own terminal: the pseudo-terminal handed to the run and its
// window size, the terminal taken raw and put back, the signals that end the relay, the
// wait on keys, the run's drawing and its messages, and the last frame and screen reset
// on the way out.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "door/event_loop.h"
#include "door/terminal_guard.h"
#include "hostio/monotonic_clock.h"
#include "hostio/signal_sets.h"
#include "watcher/relay.h"
#include "watcher/relay_internal.h"

namespace relay_internal {
namespace {

constexpr int kFinalFlushMs = 2000;      // the last frame on the way to the sysop's terminal
constexpr size_t kScreenBacklogMax = 1 << 16;  // more than this unread: stop reading the run

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resized = 0;

void OnStop(int) { g_stop = 1; }
void OnResize(int) { g_resized = 1; }

// The watcher's own terminal, as found, put back on every way out: its keyboard raw,
// both descriptors non-blocking.
TerminalGuard TakeOwnTerminal() {
  TerminalGuard own;
  if (::isatty(STDIN_FILENO)) own.MakeRaw(STDIN_FILENO);
  own.MakeNonBlocking(STDIN_FILENO);
  own.MakeNonBlocking(STDOUT_FILENO);
  return own;
}

// The signals that end the relay (SIGHUP and every ending signal, so none of them can
// leave the sysop's terminal raw), and SIGWINCH, only ever arrive inside ppoll.
struct RelaySignals {
  sigset_t outside;  // the mask to restore, and the one ppoll waits with
  RelaySignals() {
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    struct sigaction resize = stop;
    resize.sa_handler = OnResize;
    sigset_t blocked = EndingSignals();
    sigaddset(&blocked, SIGHUP);
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&blocked, s) == 1) ::sigaction(s, &stop, nullptr);
    }
    ::sigaction(SIGWINCH, &resize, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigaddset(&blocked, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &blocked, &outside);
  }
  ~RelaySignals() { ::sigprocmask(SIG_SETMASK, &outside, nullptr); }
};

// Writes what it can without waiting; false when the descriptor failed.
bool WriteSome(int fd, std::string& bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void ReadMaster(Relay& r) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(r.master.get(), buffer, sizeof buffer);
    if (n > 0) {
      r.to_screen.append(buffer, static_cast<size_t>(n));
      if (r.to_screen.size() >= kScreenBacklogMax) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: the run has closed its side, nothing more will come.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) r.master_gone = true;
    return;
  }
}

// The sysop's keys: everything up to Ctrl-] goes to the run. True at Ctrl-] or the end
// of the watcher's own input.
bool ReadKeys(Relay& r) {
  char buffer[1024];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  if (n == 0) return true;
  std::string_view keys(buffer, static_cast<size_t>(n));
  size_t detach = keys.find(kDetachKey);
  r.to_run.append(keys.substr(0, detach));
  return detach != std::string_view::npos;
}

// What one wait of the relay reported on each of its descriptors.
struct RelayEvents {
  short keys = 0, socket = 0, master = 0, screen = 0;
  bool screen_waited = false;  // the drawing waits for the sysop's terminal
};

// One wait: the sysop's keys, the run's messages, the run's terminal (its drawing while
// there is room for it, room for keys waiting), and the sysop's terminal while drawing
// waits for it; no bound but the signals. Returns what the wait returned: 0 when a
// signal came (the caller looks at the flags again), -1 when it failed.
int WaitForRelayEvents(Relay& r, const sigset_t& wait_mask, RelayEvents& ready) {
  EventLoop loop;
  loop.SetSignalMask(&wait_mask);
  loop.AddFile(STDIN_FILENO, kLoopReadable, LoopNoteEvents, &ready.keys);
  loop.AddFile(r.socket.get(), kLoopReadable, LoopNoteEvents, &ready.socket);
  if (!r.master_gone) {
    short events = r.to_screen.size() < kScreenBacklogMax ? kLoopReadable : short{0};
    if (!r.to_run.empty()) events |= kLoopWritable;
    loop.AddFile(r.master.get(), events, LoopNoteEvents, &ready.master);
  }
  ready.screen_waited = !r.to_screen.empty();
  if (ready.screen_waited) loop.AddFile(STDOUT_FILENO, kLoopWritable, LoopNoteEvents, &ready.screen);
  return loop.WaitOnce();
}

RelayEnd RunRelay(Relay& r, const sigset_t& wait_mask) {
  for (;;) {
    if (g_stop) return RelayEnd::kDetached;
    if (g_resized) {
      g_resized = 0;
      PassWindowSize(r.master.get());
      // The run redraws at once, not at its next frame.
      SendWatchMessage(r.socket.get(), kWatchResized);
    }
    RelayEvents ready;
    int woke = WaitForRelayEvents(r, wait_mask, ready);
    if (woke < 0) return RelayEnd::kDetached;
    if (woke == 0) continue;
    if (ready.keys != 0 && ReadKeys(r)) return RelayEnd::kDetached;
    if (ready.master != 0) ReadMaster(r);
    // A run that takes no keys loses them; the drawing is what matters.
    if (!r.master_gone && !WriteSome(r.master.get(), r.to_run)) r.to_run.clear();
    bool screen_ready = !ready.screen_waited || ready.screen != 0;
    if (screen_ready && !WriteSome(STDOUT_FILENO, r.to_screen)) {
      return RelayEnd::kDetached;  // the watcher's own terminal is gone
    }
    if (ready.socket != 0) {
      std::string message;
      WatchReceive got = ReceiveWatchMessage(r.socket.get(), &message);
      if (got == WatchReceive::kNothingYet) continue;
      if (got == WatchReceive::kMessage && message == kWatchDropped) return RelayEnd::kDropped;
      if (got == WatchReceive::kMessage && message.starts_with(std::string(kWatchEnd) + "\t")) {
        r.how = message.substr(kWatchEnd.size() + 1);
        return RelayEnd::kVisitEnded;
      }
      if (got != WatchReceive::kMessage) return RelayEnd::kRunGone;
    }
  }
}

// What the run drew last (its final frame and the restore that follows it) still goes
// to the sysop's terminal, within a bound.
void FlushLastFrame(Relay& r) {
  const int64_t until = MonotonicClockMs() + kFinalFlushMs;
  for (;;) {
    if (!r.master_gone) ReadMaster(r);
    if (!WriteSome(STDOUT_FILENO, r.to_screen)) return;
    int64_t left = until - MonotonicClockMs();
    if ((r.master_gone && r.to_screen.empty()) || left <= 0) return;
    EventLoop loop;  // room on the sysop's terminal, more drawing, or a short while
    loop.AddFile(STDOUT_FILENO, r.to_screen.empty() ? short{0} : kLoopWritable);
    if (!r.master_gone) loop.AddFile(r.master.get(), kLoopReadable);
    loop.AddDeadlineAfter(std::min<int64_t>(left, 100), MonotonicClockMs);
    if (loop.WaitOnce() == 0 && r.to_screen.empty()) return;  // nothing more came
  }
}

int TerminalRows() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 25;
}

// Colours, wrap and cursor as a terminal is used to; when the run did not put its own
// terminal back (it is gone, or we left), the cursor also goes below the drawing.
void ResetScreen(bool below_drawing) {
  std::string reset = "\x1b[0m\x1b[?7h\x1b[?25h";
  if (below_drawing) reset += "\x1b[" + std::to_string(TerminalRows()) + ";1H\r\n";
  std::string left = reset;
  const int64_t until = MonotonicClockMs() + kFinalFlushMs;
  while (!left.empty() && WriteSome(STDOUT_FILENO, left) && MonotonicClockMs() < until) {
    EventLoop loop;
    loop.AddFile(STDOUT_FILENO, kLoopWritable);
    loop.AddDeadlineAfter(100, MonotonicClockMs);
    loop.WaitOnce();
  }
}

}  // namespace

// A fresh pseudo-terminal: the master for the relay, the slave for the run.
bool OpenPseudoTerminal(OwnedFd* master, OwnedFd* slave) {
  OwnedFd opened(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid()) return false;
  char name[128];
  if (::grantpt(opened.get()) != 0 || ::unlockpt(opened.get()) != 0 ||
      ::ptsname_r(opened.get(), name, sizeof name) != 0) {
    return false;
  }
  slave->reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave->valid()) return false;
  *master = std::move(opened);
  return true;
}

void PassWindowSize(int master) {
  winsize ws{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    ::ioctl(master, TIOCSWINSZ, &ws);
  }
}

// Relays with the sysop's terminal raw for the while, then puts it back.
RelayEnd RelayOnOwnTerminal(Relay& r) {
  ::fcntl(r.master.get(), F_SETFL, ::fcntl(r.master.get(), F_GETFL) | O_NONBLOCK);
  RelaySignals signals;
  TerminalGuard own = TakeOwnTerminal();
  RelayEnd end = RunRelay(r, signals.outside);
  if (end != RelayEnd::kDetached) FlushLastFrame(r);
  // Closing the pseudo-terminal is the detach: the run finds its console gone.
  r.master.reset();
  r.socket.reset();
  ResetScreen(end != RelayEnd::kVisitEnded);
  own.PutBack();
  return end;
}

}  // namespace relay_internal
