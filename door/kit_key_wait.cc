// The key wait: the next key from either side, the sysop's first when both have one.
// Between keys the run sleeps in the event loop on what a key wait serves: the link, the
// sysop's keys, a held console, the watch listener, and the deadlines of the checks.
#include <algorithm>
#include <climits>
#include <utility>

#include "door/kit.h"
#include "door/supervisor.h"

namespace {

constexpr char kEnter = 13;

}  // namespace

// A key read that can never be answered during the exit handlers (the caller is gone,
// the keyboard ended) gets Enter rather than waiting for ever.
bool DoorKit::NoKeyCanCome() {
  if (Running()) return false;
  if (SignalsNoted() != SignalEnd::kNone) return true;
  if (remote) return link.carrier_lost || link.send_failed;
  return local_keyboard_ended || ConsoleKeyFd(console) < 0;
}

// Takes in what the sysop has typed, without waiting.
void DoorKit::ReadLocalKeyboard() {
  std::vector<LocalKey> keys;
  long long now = MonotonicMs();
  bool ended = false;
  ConsoleReadKeys(console, now, keys, &ended);
  if (ended) local_keyboard_ended = true;
  ConsoleKeyTimeout(console, now, keys);
  for (const LocalKey& key : keys) local_keys.push_back(key);
}

// A watcher's comings and goings, after every wait of a key read. Its terminal becomes
// the console exactly as a CONSOLE path would; when it leaves (or its terminal stops
// taking output) the run goes on headless.
void DoorKit::TendWatcher() {
  WatchFacts facts;
  facts.caller_name = settings.CallerName;
  facts.player_name = player_name;
  facts.minutes_left = MinutesLeftNow();
  facts.console_free = console.headless;
  WatchEvents events = WatchNoteEvents(watch, MonotonicMs(), facts);
  if (events.watcher_left) {
    ConsoleClose(console);
    ConsoleOpenHeadless(console);
  }
  if (events.terminal_fd.valid()) {
    ConsoleAdopt(console, std::move(events.terminal_fd), events.utf8);
    Draw();
  }
  if (WatchAttached(watch) && console.headless) WatchDrop(watch);
}

// A key from either side ends the idle spell; the next wait begins another.
DoorKit::Input DoorKit::KeyTaken(Input in) {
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
  if (remote && !link.input.empty()) {
    in = KeyTaken(Input{false, LocalKey{LocalKeyKind::kChar, link.input.front()}});
    link.input.erase(0, 1);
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
    if (MonotonicMs() >= next_check_ms) CheckTimeAndStatus();
    WaitForKeys();
  }
}

// What a key wait sleeps on, as it stands after the flush and the frame.
void DoorKit::AddKeyWaitTo(EventLoop& loop) {
  if (remote && !link.carrier_lost) LinkAddToWait(link, loop);
  loop.AddFile(ConsoleKeyFd(console), kLoopReadable);
  // A console that holds its output is drawn again once it takes output; never waited on.
  loop.AddFile(ConsoleHeldFd(console), kLoopWritable);
  WatchAddToWait(watch, loop);
  // The next check, looked at no later than its longest interval (none due: none).
  long long now = MonotonicMs();
  if (next_check_ms != LLONG_MAX) {
    loop.AddDeadline(std::min(next_check_ms, now + kLongestCheckMs), MonotonicMs);
  }
  loop.AddDeadlineAfter(ConsoleKeyWaitMs(console, now), MonotonicMs);
}

// Before a key wait sleeps: the flush and the frame, then what it waits on. The wait is
// over before it sleeps when they brought what it is for.
void DoorKit::BeforeKeyWait(void* data) {
  auto& [kit, loop] = *static_cast<std::pair<DoorKit*, EventLoop*>*>(data);
  kit->BeforeWait();
  // A console that failed in that draw took a local call's only keyboard with it.
  // The checks and their output look at the link before they write, and may have
  // taken in a key: it is taken now, never left waiting through a sleep.
  if ((!kit->remote && kit->console.failed) || (kit->remote && !kit->link.input.empty())) {
    loop->Finish();
    return;
  }
  kit->AddKeyWaitTo(*loop);
}

// One sleep of a key wait; signals and hang-ups wake it too. What the keyboard brought
// is read by NextInput, the link's by its handlers, the listener's here.
void DoorKit::WaitForKeys() {
  EventLoop loop;
  std::pair<DoorKit*, EventLoop*> both{this, &loop};
  loop.SetBeforeWait(BeforeKeyWait, &both);
  loop.WaitOnce();
  if (loop.Finished()) return;
  // The program's own terminal was resized: drawn whole before the next wait. (A
  // CONSOLE path or a watcher's terminal gets no SIGWINCH; its size is read each frame.)
  if (TakeResize() && console_is_own_terminal) ConsoleRedrawWhole(console);
  TendWatcher();
}

char DoorKit::ReadKey() {
  Checkpoint();
  CheckTimeAndStatus();
  for (;;) {
    Input in = NextInput();
    if (in.key.kind != LocalKeyKind::kChar) {
      bool chat = in.key.kind == LocalKeyKind::kF2 && !in_chat;
      HandleSysopKey(in.key.kind);
      if (chat) return kKeyAfterChat;
      continue;
    }
    if (in.key.ch == 1 || in.key.ch == 14) continue;
    return in.key.ch;
  }
}
