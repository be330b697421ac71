// The run's one wait, and what is tended after each of its passes: the sysop's keys are
// taken in (those that act while a write waits act here), a resized own terminal is
// redrawn whole, and a watcher comes or goes. The sysop's frame is drawn here, and the
// link waits through the waiter made here. Writes nothing to the caller and ends nothing:
// the checkpoint after the wait does.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "door/kit.h"
#include "door/supervisor.h"

// The sources every wait of the run serves, as they stand now.
void DoorKit::AddRunSources(EventLoop& loop) {
  // The listener is opened at the first wait that serves it, not at the start, so the
  // caller's first screen never waits for it. Without one (the name is taken, say) the
  // run simply cannot be watched.
  if (!watch_listen_tried) {
    watch_listen_tried = true;
    if (!node_arg.empty()) WatchListen(watch, node_arg);
  }
  if (remote && !link.carrier_lost()) link.AddToWait(loop);
  console.AddToWait(loop);
  WatchAddToWait(watch, loop, *clock);
  // The next check, looked at no later than its longest interval (none due: none). Once
  // the run is ending nothing looks at it, so it would only wake the wait for nothing.
  int64_t now = clock->NowMs();
  if (Running() && next_check_ms != INT64_MAX) {
    loop.AddDeadline(std::min(next_check_ms, now + kLongestCheckMs), *clock);
  }
  loop.AddDeadlineAfter(console.KeyWaitMs(now), *clock);
}

void DoorKit::Wait(const WaitFor& what) {
  EventLoop loop;
  loop.PassTimeOn(*clock);
  if (what.kind == WaitKind::kLockStep) {
    // Another node's lock: its hand-over socket and the step's deadline; the signals
    // end it. No key, no watcher and no caller's input is taken meanwhile.
    loop.AddFile(what.fd, kLoopReadable);
    if (what.until_ms >= 0) loop.AddDeadline(what.until_ms, MonotonicClockMs);
    loop.WaitOnce();
    return;
  }
  // While output waits on the caller (or the probe on its answer) the sysop still sees
  // the screen, and a console that held its output is drawn once it takes it again. (The
  // key wait has drawn its frame just before.)
  if (what.kind != WaitKind::kKey) Draw();
  AddRunSources(loop);
  if (what.kind == WaitKind::kRoomToWrite) loop.AddPort(*what.port, kLoopWritable);
  if (what.until_ms >= 0) loop.AddDeadline(what.until_ms, MonotonicClockMs);
  loop.WaitOnce();
  TendAfterWait(what);
}

void DoorKit::TendAfterWait(const WaitFor& what) {
  // A stopped run that goes on looks at the time and the status row at once.
  if (TakeResumed()) next_check_ms = std::min<int64_t>(next_check_ms, clock->NowMs());
  // The program's own terminal was resized: drawn whole before the next wait. (A
  // CONSOLE path or a watcher's terminal gets no SIGWINCH; its size is read each frame.)
  if (TakeResize() && console_is_own_terminal) console.RedrawWhole();
  if (what.kind != WaitKind::kKey) {
    // The key wait reads the keyboard itself, in order with the caller's keys.
    ReadLocalKeyboard();
    if (what.kind == WaitKind::kRoomToWrite) ActOnSysopKeysWhileWriting();
  }
  TendWatcher();
}

void DoorKit::LinkWaitHook(void* context, const BytePort* write_port, int64_t until_ms) {
  auto* kit = static_cast<DoorKit*>(context);
  kit->Wait(WaitFor{write_port != nullptr ? WaitKind::kRoomToWrite : WaitKind::kMoment,
                    write_port, -1, until_ms});
}

LinkWaiter DoorKit::Waiter() { return LinkWaiter{this, LinkWaitHook, StopWaitingHook}; }

// Takes in what the sysop has typed, without waiting.
void DoorKit::ReadLocalKeyboard() {
  std::vector<LocalKey> keys;
  int64_t now = clock->NowMs();
  bool ended = false;
  console.ReadKeys(now, keys, &ended);
  if (ended) local_keyboard_ended = true;
  console.KeyTimeout(now, keys);
  for (const LocalKey& key : keys) local_keys.push_back(key);
}

// A watcher's comings and goings, after every pass of the run's wait. Its terminal
// becomes the console exactly as a CONSOLE path would; when it leaves (or its terminal
// stops taking output) the run goes on headless.
void DoorKit::TendWatcher() {
  WatchFacts facts_for_watcher;
  facts_for_watcher.caller_name = settings.CallerName;
  facts_for_watcher.player_name = player_name;
  facts_for_watcher.minutes_left = MinutesLeftNow();
  facts_for_watcher.console_free = console.headless();
  WatchEvents events = WatchNoteEvents(watch, clock->NowMs(), facts_for_watcher);
  if (events.watcher_left) {
    console.Close();
    console.OpenHeadless();
  }
  if (events.terminal_fd.valid()) {
    console.Adopt(std::move(events.terminal_fd), events.utf8);
    Draw();
  }
  if (WatchAttached(watch) && console.headless()) WatchDrop(watch);
}

void DoorKit::Draw() { console.Draw(screen); }

bool DoorKit::StopWaitingHook(void* context) {
  return static_cast<DoorKit*>(context)->EndDueDuringWrite();
}

// While a write waits on the caller the sysop's F1, F7, F8 and F10 act at once (F10 is
// noted for the end; the write gives up at its next look); every other key waits, in
// order, for the next key wait.
void DoorKit::ActOnSysopKeysWhileWriting() {
  for (auto key = local_keys.begin(); key != local_keys.end();) {
    int64_t now = clock->NowMs();
    switch (key->kind) {
      case LocalKeyKind::kF1:
        StatusShowHelp(status, screen, now);
        ScheduleNextCheck(now);
        break;
      case LocalKeyKind::kF7:
      case LocalKeyKind::kF8:
        adjustment_minutes += key->kind == LocalKeyKind::kF7 ? kMinutesPerSysopKey
                                                             : -kMinutesPerSysopKey;
        LookAtTime(now);
        break;
      case LocalKeyKind::kF10:
        facts.sysop_ended = true;
        break;
      default:
        ++key;
        continue;
    }
    key = local_keys.erase(key);
  }
}
