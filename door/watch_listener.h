// The run's side of kelvarn-watch: a listening socket per run, one watcher at a time.
//
// The run never waits on a watcher. The listening socket, a client still handing over,
// and the attached watcher's connection are descriptors in the key wait (door/event_loop.h); each is
// served without blocking when it is ready. Only the run's own user and root are
// admitted, and one client at a time hands over: a client that has not sent its request
// 1 s after it connected is dropped. Every wake of the listener accepts every client
// waiting in the backlog and answers at once, unasked, each one that cannot be served:
// another user's is refused, an admitted one that finds the slot held is told to try
// again. So nobody can hold the slot, or fill the backlog, with connections left idle.
//
// What a watcher hands over is a terminal; the door kit uses it exactly as a CONSOLE
// path. The listener keeps the watcher's connection only to tell it how the visit ended
// and to notice it leave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/event_loop.h"
#include "door/owned_fd.h"

constexpr int kWatchHandOverMs = 1000;

struct WatchListener {
  OwnedFd listen_fd;     // none: no listener (the name was taken, or no socket)
  OwnedFd pending_fd;    // a client whose request has not come yet
  int64_t pending_until_ms = 0;
  OwnedFd watcher_fd;    // the attached watcher
  // What the last wait reported, for WatchNoteEvents.
  bool listen_ready = false;
  bool watcher_ready = false;
};

// Starts listening for `node` (the node argument) of the game directory that is the
// current directory. False when it cannot (the name is taken, for one): the run goes on
// without.
bool WatchListen(WatchListener& w, std::string_view node);

// The listener's part of a wait (door/event_loop.h): the listening socket, a client
// handing over and the attached watcher, and the pending client's deadline on `clock`,
// the run's (the clock of the now_ms given to WatchNoteEvents).
void WatchAddToWait(WatchListener& w, EventLoop& loop, LoopClock clock);
// How long the wait may last for the pending client's deadline; -1 for no bound.
int WatchWaitMs(const WatchListener& w, int64_t now_ms);

// What a "LIST" is answered with, and whether an attach may take the console now.
struct WatchFacts {
  std::string_view caller_name;
  std::string_view player_name;
  int minutes_left = 0;
  bool console_free = false;  // the run is headless
};

struct WatchEvents {
  OwnedFd terminal_fd;   // a terminal handed over, for the caller of this to take
  bool utf8 = false;     // what the watcher's terminal speaks
  bool watcher_left = false;
};

// Serves what the last wait reported (after every wait the listener took part in, also
// one that timed out); also drops a pending client whose time is up. `facts` says what
// to answer.
WatchEvents WatchNoteEvents(WatchListener& w, int64_t now_ms, const WatchFacts& facts);

bool WatchAttached(const WatchListener& w);
// The console gave the watcher's terminal up (it failed): tell it, let it go.
void WatchDrop(WatchListener& w);
// The run ends: tells an attached watcher how (one line of text), closes everything.
void WatchClose(WatchListener& w, std::string_view how);
