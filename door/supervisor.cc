#include "door/supervisor.h"

#include <signal.h>

#include <cerrno>
#include <utility>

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

struct Supervision {
  bool active = false;
  sigset_t mask_before;    // the mask as the program was started with
  sigset_t ending;         // SIGHUP and the ending signals
  sigset_t mask_in_wait;   // mask_before less the ending signals
  void (*sleep_ms)(int) = nullptr;
};

Supervision g_supervision;

void OnHangup(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) {
    g_terminal_hangup = 1;
  } else {
    g_hangup = 1;
  }
}

void OnStop(int signal_number) {
  if (!g_stop) g_stop_signal = signal_number;
  g_stop = 1;
}

void OnResize(int) { g_resized = 1; }

void OnResume(int) { g_resumed = 1; }

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void SetInfoHandler(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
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
  sigset_t stopping = EndingSignals();
  SetInfoHandler(SIGHUP, OnHangup);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&stopping, signal_number) == 1) SetHandler(signal_number, OnStop);
  }
  for (int signal_number : kIgnoredSignals) SetHandler(signal_number, SIG_IGN);
  RestoreOnFaultSignals();
  SetHandler(SIGWINCH, OnResize);
  SetHandler(SIGCONT, OnResume);
  if (s.active) return;
  s.ending = stopping;
  sigaddset(&s.ending, SIGHUP);
  // SIGWINCH and SIGCONT end nothing; they are let in with the ending signals, so that a
  // resize of the program's own terminal, and going on after a stop, wake the wait (a
  // ppoll that a stop interrupted would otherwise go on with the timeout it had left).
  sigset_t blocked = s.ending;
  sigaddset(&blocked, SIGWINCH);
  sigaddset(&blocked, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &blocked, &s.mask_before);
  s.mask_in_wait = s.mask_before;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&s.ending, signal_number) == 1) sigdelset(&s.mask_in_wait, signal_number);
  }
  sigdelset(&s.mask_in_wait, SIGWINCH);
  sigdelset(&s.mask_in_wait, SIGCONT);
  s.active = true;
}

void StopSupervision() {
  Supervision& s = g_supervision;
  if (!s.active) return;
  // A signal that is still pending would be delivered the moment it is unblocked; it
  // lands in the flag-setting handler, which is harmless now.
  ::sigprocmask(SIG_SETMASK, &s.mask_before, nullptr);
  s.active = false;
}

namespace {

// A poll that finds a descriptor ready returns without taking in the signals pending,
// and puts the mask back, so they stay pending. Under a caller's flood every poll finds
// input ready: without this a stop would never be seen. A poll of nothing always takes
// them in.
void LetPendingSignalsIn() {
  if (!g_supervision.active) return;
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  if (SetsMeet(pending, g_supervision.ending)) {
    timespec zero = {0, 0};
    ::ppoll(nullptr, 0, &zero, MaskForWait());
  }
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
  const sigset_t* letting_in = mask != nullptr ? mask : MaskForWait();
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
    if (ready > 0) LetPendingSignalsIn();
    if (ready != 0) return ready < 0 && errno == EINTR ? 0 : ready;
    g_supervision.sleep_ms(timeout_ms);
    bound = &zero;
  }
  int ready = ::ppoll(fds, count, bound, letting_in);
  if (ready < 0 && errno == EINTR) return 0;
  if (ready > 0) LetPendingSignalsIn();
  return ready;
}

SleepForTests SetSleepForTests(SleepForTests sleep_ms) {
  return std::exchange(g_supervision.sleep_ms, sleep_ms);
}
