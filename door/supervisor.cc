#include "door/supervisor.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

#include "hostio/fault_restore.h"
#include "hostio/monotonic_clock.h"
#include "hostio/signal_sets.h"

namespace {

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminal_hangup = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_stop_signal = 0;  // the first signal that asked for a stop
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;

// The signals a run watches (SIGHUP, the ending ones, SIGWINCH, SIGCONT and the ignored
// ones) stay blocked for the whole run and are read from a signal descriptor that every
// wait polls with its own descriptors: one call where a handler for each of some fifty
// signals would take fifty, and a wait that finds input ready sees them all the same.
// Should the descriptor not be had, flag-setting handlers stand in, let in by the wait's
// mask as before.
struct Supervision {
  bool active = false;
  sigset_t mask_before;    // the mask as the program was started with
  sigset_t watched;        // the signals the run takes in
  sigset_t mask_in_wait;   // with handlers: mask_before less the watched ones
  int signal_fd = -1;      // the watched signals as they come; -1: handlers stand in
  void (*sleep_ms)(int) = nullptr;
};

Supervision g_supervision;

bool IsIgnored(int signal_number) {
  for (int ignored : kIgnoredSignals) {
    if (signal_number == ignored) return true;
  }
  return false;
}

// What one signal asks for, as a flag. Safe in a handler: it only sets flags.
void Note(int signal_number, bool from_kernel) {
  if (signal_number == SIGHUP) {
    (from_kernel ? g_terminal_hangup : g_hangup) = 1;
  } else if (signal_number == SIGWINCH) {
    g_resized = 1;
  } else if (signal_number == SIGCONT) {
    g_resumed = 1;
  } else if (!IsIgnored(signal_number)) {
    if (!g_stop) g_stop_signal = signal_number;
    g_stop = 1;
  }
}

void OnSignal(int signal_number, siginfo_t* info, void*) {
  Note(signal_number, info != nullptr && info->si_code == SI_KERNEL);
}

// Takes in every signal the descriptor holds.
void TakeSignals() {
  const int fd = g_supervision.signal_fd;
  if (fd < 0) return;
  signalfd_siginfo infos[8];
  for (;;) {
    ssize_t n = ::read(fd, infos, sizeof infos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size_t count = static_cast<size_t>(n) / sizeof infos[0];
    for (size_t i = 0; i < count; ++i) {
      Note(static_cast<int>(infos[i].ssi_signo), infos[i].ssi_code == SI_KERNEL);
    }
    if (count < std::size(infos)) return;
  }
}

// Without a descriptor: a handler on each watched signal, the ignored ones ignored.
void InstallHandlers(const sigset_t& watched) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&watched, signal_number) != 1) continue;
    struct sigaction action = {};
    if (IsIgnored(signal_number)) {
      action.sa_handler = SIG_IGN;
    } else {
      action.sa_sigaction = OnSignal;
      action.sa_flags = SA_SIGINFO;
    }
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

const sigset_t* MaskForWait() {
  return g_supervision.active ? &g_supervision.mask_in_wait : nullptr;
}

}  // namespace

void StartSupervision() {
  Supervision& s = g_supervision;
  g_hangup = 0;
  g_terminal_hangup = 0;
  g_stop = 0;
  g_stop_signal = 0;
  g_resized = 0;
  g_resumed = 0;
  RestoreOnFaultSignals();
  if (s.active) return;
  // SIGWINCH and SIGCONT end nothing; they are watched with the ending signals, so that
  // a resize of the program's own terminal, and going on after a stop, wake the wait (a
  // ppoll that a stop interrupted would otherwise go on with the timeout it had left).
  s.watched = EndingSignals();
  for (int signal_number : {SIGHUP, SIGWINCH, SIGCONT}) sigaddset(&s.watched, signal_number);
  for (int signal_number : kIgnoredSignals) sigaddset(&s.watched, signal_number);
  ::sigprocmask(SIG_BLOCK, &s.watched, &s.mask_before);
  s.signal_fd = ::signalfd(-1, &s.watched, SFD_NONBLOCK | SFD_CLOEXEC);
  s.mask_in_wait = s.mask_before;
  if (s.signal_fd < 0) {
    InstallHandlers(s.watched);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&s.watched, signal_number) == 1) sigdelset(&s.mask_in_wait, signal_number);
    }
  }
  s.active = true;
}

void StopSupervision() {
  Supervision& s = g_supervision;
  if (!s.active) return;
  if (s.signal_fd >= 0) {
    TakeSignals();
    ::close(s.signal_fd);
    s.signal_fd = -1;
    // The watched signals stay blocked: with no handler on them, one let in now would
    // end the program by its default action after its exit handlers have run, and a
    // write to a vanished reader would kill it instead of failing.
    sigset_t still = s.mask_before;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&s.watched, signal_number) == 1) sigaddset(&still, signal_number);
    }
    ::sigprocmask(SIG_SETMASK, &still, nullptr);
  } else {
    // A signal that is still pending would be delivered the moment it is unblocked; it
    // lands in the flag-setting handler, which is harmless now.
    ::sigprocmask(SIG_SETMASK, &s.mask_before, nullptr);
  }
  s.active = false;
}

namespace {

// With handlers standing in: a poll that finds a descriptor ready returns without
// taking in the signals pending, and puts the mask back, so they stay pending. Under a
// caller's flood every poll finds input ready: without this a stop would never be
// seen. A poll of nothing always takes them in.
void LetPendingSignalsIn() {
  if (!g_supervision.active) return;
  if (g_supervision.signal_fd >= 0) {
    TakeSignals();
    return;
  }
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  if (SetsMeet(pending, g_supervision.watched)) {
    timespec zero = {0, 0};
    ::ppoll(nullptr, 0, &zero, MaskForWait());
  }
}

// One ppoll, with the tests' clock when they set one; EINTR counts as nothing ready.
int Poll(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* letting_in) {
  timespec timeout;
  timespec* bound = nullptr;
  if (timeout_ms >= 0) {
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
    bound = &timeout;
  }
  timespec zero = {0, 0};
  if (g_supervision.sleep_ms != nullptr && timeout_ms != 0) {
    // Tests: what is ready now, else the time passes on their clock, then a look again.
    int ready = ::ppoll(fds, count, &zero, letting_in);
    if (ready != 0) return ready < 0 && errno == EINTR ? 0 : ready;
    g_supervision.sleep_ms(timeout_ms);
    bound = &zero;
  }
  int ready = ::ppoll(fds, count, bound, letting_in);
  return ready < 0 && errno == EINTR ? 0 : ready;
}

}  // namespace

SignalEnd SignalsNoted() {
  LetPendingSignalsIn();
  return SignalsSeen();
}

SignalEnd SignalsSeen() {
  if (g_hangup) return SignalEnd::kHangup;
  if (g_terminal_hangup) return SignalEnd::kTerminalHangup;
  if (g_stop) return SignalEnd::kStop;
  return SignalEnd::kNone;
}

int SignalDescriptor() { return g_supervision.active ? g_supervision.signal_fd : -1; }

int StopSignal() { return g_stop_signal; }

void ForgetTerminalHangup() { g_terminal_hangup = 0; }

bool TakeResumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

bool TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

int WaitForEvents(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask) {
  const Supervision& s = g_supervision;
  if (mask != nullptr || !s.active || s.signal_fd < 0) {
    int ready = Poll(fds, count, timeout_ms, mask != nullptr ? mask : MaskForWait());
    if (ready > 0 && mask == nullptr) LetPendingSignalsIn();
    return ready;
  }
  // The signal descriptor is polled last, beside the caller's descriptors.
  constexpr nfds_t kMostFds = 16;
  pollfd local[kMostFds + 1];
  std::vector<pollfd> many;
  pollfd* all = local;
  if (count > kMostFds) {
    many.resize(count + 1);
    all = many.data();
  }
  std::copy_n(fds, count, all);
  all[count] = pollfd{s.signal_fd, POLLIN, 0};
  int ready = Poll(all, count + 1, timeout_ms, nullptr);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (ready > 0 && all[count].revents != 0) {
    TakeSignals();
    --ready;
  }
  return ready;
}

SleepForTests SetSleepForTests(SleepForTests sleep_ms) {
  return std::exchange(g_supervision.sleep_ms, sleep_ms);
}
