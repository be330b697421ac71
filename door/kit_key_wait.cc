// The key wait: the next key from either side, the sysop's first when both have one,
// with what a key wait supervises (the time and status row when they can change, and the
// idle guard's spell, warning and end). Between keys the run sleeps in its one wait.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "door/kit.h"
#include "door/supervisor.h"

namespace {

constexpr char kEnter = 13;
// The idle guard's warning, a minute before its end.
constexpr std::string_view kIdleWarning =
    "Are you still there? Press a key within a minute, or the game ends.";

}  // namespace

// A key read that can never be answered during the exit handlers (the caller is gone,
// the keyboard ended) gets Enter rather than waiting for ever.
bool DoorKit::NoKeyCanCome() const {
  if (Running()) return false;
  if (SignalsSeen() != SignalEnd::kNone) return true;
  if (remote) return link.carrier_lost() || link.send_failed();
  return local_keyboard_ended || !console.HasKeys();
}

// A key from either side ends the idle spell; the next wait begins another.
DoorKit::Input DoorKit::KeyTaken(Input in) {
  in.after_idle_warning = idle.running && idle.warned;
  IdleSpellEnd(idle);
  return in;
}

// A key already waiting, the sysop's first.
bool DoorKit::TakeWaitingKey(Input& in) {
  if (!local_keys.empty()) {
    in = KeyTaken(Input{true, local_keys.front()});
    local_keys.pop_front();
    return true;
  }
  if (remote && !link.input().empty()) {
    in = KeyTaken(Input{false, LocalKey{LocalKeyKind::kChar, link.input().front()}});
    link.DropInput(1);
    return true;
  }
  return false;
}

// Waits until either side has typed something. Supervises the while: ends, carrier, and
// the time and status row when they can change.
DoorKit::Input DoorKit::NextInput() {
  for (;;) {
    ReadLocalKeyboard();
    Checkpoint();
    Input in;
    if (TakeWaitingKey(in)) return in;
    if (NoKeyCanCome()) return Input{true, LocalKey{LocalKeyKind::kChar, kEnter}};
    // The end of a local call's keyboard input is its lost carrier; it is noted when a
    // key is needed, so the keys typed before it, and what they bring on the screen,
    // still count.
    if (!remote && local_keyboard_ended) {
      facts.carrier_lost = true;
      Checkpoint();
    }

    BeginIdleSpell();
    if (clock->NowMs() >= next_check_ms) CheckTimeAndStatus();
    WaitForKeys();
  }
}

// One sleep of a key wait, after the flush and the frame; signals and hang-ups wake it
// too. What the keyboard brought is read by NextInput, the link's by its handlers.
void DoorKit::WaitForKeys() {
  BeforeWait();
  // A console that failed in that draw took a local call's only keyboard with it. The
  // checks and their output look at the link before they write, and may have taken in a
  // key: it is taken now, never left waiting through a sleep.
  if ((!remote && console.failed()) || (remote && !link.input().empty())) return;
  Wait(WaitFor{WaitKind::kKey});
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

// The time limit and the status row, and the idle guard, then the checkpoint.
void DoorKit::CheckTimeAndStatus() {
  int64_t now = clock->NowMs();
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
  int64_t now = clock->NowMs();
  IdleSpellBegin(idle, now);
  ScheduleNextCheck(now);
}
