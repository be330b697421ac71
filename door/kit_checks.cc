// The clock and its checks: the time limit and the status row, looked at when what they
// show can change (door/check_schedule.h), and the signals, as every wait and write sees
// them. Only notes facts and redraws the status row; ends nothing and writes to no one.
#include <algorithm>
#include <cstdint>

#include "door/kit.h"
#include "door/supervisor.h"

int DoorKit::MinutesLeftNow() const {
  return MinutesRemaining(settings, clock->NowMs(), adjustment_minutes);
}

void DoorKit::RefreshStatus(int minutes_left, int64_t now_ms) {
  StatusFacts facts;
  facts.caller_name = settings.CallerName;
  facts.program_name = program_name;
  facts.node = settings.NodeNumber;
  facts.minutes_left = minutes_left;
  StatusRefresh(status, screen, facts, now_ms);
}

void DoorKit::RefreshStatusNow() { RefreshStatus(MinutesLeftNow(), clock->NowMs()); }

// The next look at the time and the status row: when what they show can change.
void DoorKit::ScheduleNextCheck(int64_t now_ms) {
  CheckFacts facts;
  facts.status_on = settings.StatusLineOn;
  facts.start_ms = settings.StartClock;
  facts.now_ms = now_ms;
  if (status.help_until_ms >= 0) {
    facts.help_left_ms = std::max<int64_t>(0, status.help_until_ms - now_ms);
  }
  facts.idle_left_ms = MsUntilIdleStep(idle, now_ms);
  facts.watch_dcd = remote && link.watch_dcd();
  int64_t until = MsUntilNextCheck(facts);
  next_check_ms = until < 0 ? INT64_MAX : now_ms + until;
}

// The time limit and the status row at now, both only with the status line on; what is
// left is noted (fewer than one minute: the time is used up). Also what a write's wait
// looks at.
void DoorKit::LookAtTime(int64_t now) {
  int left = 1;
  if (settings.StatusLineOn) {
    left = MinutesLeftNow();
    RefreshStatus(left, now);
  }
  ScheduleNextCheck(now);
  facts.time_used_up = left < 1;
}

// In a remote call whose console is the program's own terminal, the controlling
// terminal is the sysop's, not the caller's (a DEVICE is opened without becoming it).
bool DoorKit::SysopOwnsTheTerminal() const { return remote && console_is_own_terminal; }

// The signals as they stand. In a remote call the link has just been looked at, and its
// poll let the pending signals in.
void DoorKit::NoteSignals() {
  SignalEnd signal = remote ? SignalsSeen() : SignalsNoted();
  if (signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal()) {
    // The sysop's window closed: the console finds its terminal gone and turns headless;
    // the caller, on a link of its own, plays on.
    ForgetTerminalHangup();
    signal = SignalsNoted();
  }
  facts.signal = signal;
}

// Asked before every wait of a write to the caller: true when an end is due, a signal's
// or the time limit's (looked at when it can change, as in a key wait). The link's own
// failures end the write by themselves.
bool DoorKit::EndDueDuringWrite() {
  if (!Running()) return false;
  NoteSignals();
  int64_t now = clock->NowMs();
  if (now >= next_check_ms) LookAtTime(now);
  return DecideEnd(facts) != RunEnd::kNone;
}
