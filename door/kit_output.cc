// The output path: what the module writes goes to the caller's queue and the local
// screen; the queue leaves in one write before every wait, and the frame is drawn then.
#include <algorithm>
#include <climits>

#include "door/kit.h"
#include "door/supervisor.h"
#include "hostio/end_module.h"

void DoorKit::Draw() { ConsoleDraw(console, screen); }

void DoorKit::LocalOutput(std::string_view text) {
  if (local_ansi) {
    ScreenWriteAnsi(screen, text);
  } else {
    ScreenWritePlain(screen, text);
  }
}

// A kit line on the local screen, starting on a line of its own.
void DoorKit::LocalLine(std::string_view text) {
  if (screen.col != 0) ScreenNewLine(screen);
  ScreenWritePlain(screen, text);
  ScreenNewLine(screen);
}

// Asked after every wait of a write to the caller: true when an end is due, a signal's
// or the time limit's (looked at when it can change, as in a key wait).
bool DoorKit::StopWaiting() {
  if (ExitHandlersRunning()) return false;
  SignalEnd signal = SignalsNoted();
  if (signal != SignalEnd::kNone &&
      !(signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal())) {
    return true;
  }
  long long now = MonotonicMs();
  return now >= next_check_ms && TimeUsedUpAt(now);
}

// How long a write to the caller may wait before the time limit is due for a look.
int64_t DoorKit::WakeForCheckMs() {
  if (next_check_ms == LLONG_MAX) return -1;
  return std::max(0LL, next_check_ms - MonotonicMs());
}

bool DoorKit::StopWaitingHook() { return TheKit().StopWaiting(); }

int64_t DoorKit::WakeForCheckHook() { return TheKit().WakeForCheckMs(); }

// Sends the caller's pending output.
void DoorKit::FlushCaller() {
  if (!remote || link.pending.empty()) return;
  if (link.carrier_lost || link.send_failed) {
    link.pending.clear();
    return;
  }
  EndHasBegun();
  LinkWriteResult result = LinkFlush(link, LinkWaitHooks{StopWaitingHook, WakeForCheckHook});
  if (ExitHandlersRunning()) return;
  if (result == LinkWriteResult::kFailed) EndSendFailed();
  if (result == LinkWriteResult::kInterrupted) {
    CarryOutEnds();
    if (TimeUsedUpAt(MonotonicMs())) EndOutOfTime();  // no signal's end: the time limit's
  }
}

// The caller's side of an output; the carrier has been tested by the caller of this. The
// bytes wait for the next wait (or until 4 KiB are waiting), so a screen leaves whole.
void DoorKit::SendToCaller(std::string_view bytes) {
  if (!remote || link.carrier_lost || link.send_failed) return;
  LinkQueue(link, bytes);
  if (link.pending.size() >= kLinkPendingMax) FlushCaller();
}

// Before every wait: what the caller has not been sent and what the sysop has not been
// shown go out now, once.
void DoorKit::BeforeWait() {
  FlushCaller();
  Draw();
}

// The kit's fixed pauses: a wait of their deadline and the signals only, so no sysop key
// and no watcher is taken during one.
void DoorKit::PauseAfterOutput(int ms) {
  BeforeWait();
  PauseMs(ms);
}

void DoorKit::BeforeGuardStep(void* data) { static_cast<DoorKit*>(data)->BeforeWait(); }

// A lock-file step through the one wait, so an ending signal or a lost carrier ends a
// run that waits for another node's lock (once the exit handlers run, only noted). The
// output waiting goes out first, as before every wait.
void DoorKit::GuardWait(int watch_fd, int timeout_ms) {
  EventLoop loop;  // the lock's descriptor and the step's deadline; the signals end it
  loop.SetBeforeWait(BeforeGuardStep, this);
  loop.AddFile(watch_fd, kLoopReadable);
  loop.AddDeadlineAfter(timeout_ms, MonotonicClockMs);
  loop.WaitOnce();
  CarryOutEnds();
}

void DoorKit::GuardWaitHook(int watch_fd, int timeout_ms) {
  TheKit().GuardWait(watch_fd, timeout_ms);
}

void DoorKit::WriteText(std::string_view text) {
  CarryOutEnds();
  SendToCaller(text);
  if (!settings.LocalScreenOff) LocalOutput(text);
}

void DoorKit::WriteLine(std::string_view text) {
  CarryOutEnds();
  std::string bytes(text);
  bytes += "\r\n";
  SendToCaller(bytes);
  if (!settings.LocalScreenOff) {
    LocalOutput(text);
    ScreenNewLine(screen);
  }
}

void DoorKit::SetColor(int color) {
  std::string bytes = RequestColor(caller_color, color);
  if (bytes.empty()) return;
  if (settings.LocalColor) ScreenSetForeground(screen, color);
  CarryOutEnds();
  SendToCaller(bytes);
}

void DoorKit::ClearScreen() {
  CarryOutEnds();
  SendToCaller("\x1b[2J");
  if (settings.LocalScreenOff) {
    ScreenShowLocalOff(screen, program_name, status.attr);
  } else {
    ScreenClearWindow(screen);
  }
}

void DoorKit::LocalWrite(std::string_view text) { LocalOutput(text); }

void DoorKit::LocalNewLine() { ScreenNewLine(screen); }

void DoorKit::LocalSetColor(int color) { ScreenSetForeground(screen, color); }
