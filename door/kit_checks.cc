// The checks a run makes while it waits and writes: the time limit, the status row and
// the idle guard, each looked at when what it shows can change (door/check_schedule.h).
#include <algorithm>
#include <cstdint>

#include "door/kit.h"

namespace {

// The idle guard's warning, a minute before its end.
constexpr std::string_view kIdleWarning =
    "Are you still there? Press a key within a minute, or the game ends.";

}  // namespace

int DoorKit::MinutesLeftNow() const {
  return MinutesRemaining(settings, MonotonicMs(), adjustment_minutes);
}

void DoorKit::RefreshStatus(int minutes_left, int64_t now_ms) {
  StatusFacts facts;
  facts.caller_name = settings.CallerName;
  facts.program_name = program_name;
  facts.node = settings.NodeNumber;
  facts.minutes_left = minutes_left;
  StatusRefresh(status, screen, facts, now_ms);
}

void DoorKit::RefreshStatusNow() { RefreshStatus(MinutesLeftNow(), MonotonicMs()); }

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

void DoorKit::WarnIdle() {
  WriteKitLine(kIdleWarning);
  idle.warned = true;
}

// The idle guard's warning, or its end noted, when due. Once the run is past running it
// does nothing.
void DoorKit::TendIdleGuard(int64_t now) {
  if (!Running()) return;
  switch (IdleStepDue(idle, now)) {
    case IdleStep::kEnd:
      facts.idle_too_long = true;
      break;
    case IdleStep::kWarn:
      WarnIdle();
      break;
    case IdleStep::kNone:
      break;
  }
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

// The time limit and the status row, and the idle guard, then the checkpoint.
void DoorKit::CheckTimeAndStatus() {
  int64_t now = MonotonicMs();
  LookAtTime(now);
  if (!facts.time_used_up) TendIdleGuard(now);
  ScheduleNextCheck(now);
  Checkpoint();
}

// A key wait about to sleep with no key waiting: an idle spell begins once what the
// caller is owed has been sent, so a slow link's output does not count as idle time.
void DoorKit::BeginIdleSpell() {
  if (idle.minutes <= 0 || idle.running) return;
  FlushCaller();
  int64_t now = MonotonicMs();
  IdleSpellBegin(idle, now);
  ScheduleNextCheck(now);
}
