// The hand-over of a lock among this machine's waiters.
//
// A release wakes one waiter for the same lock on this machine, not all of them: each
// waiter binds a place in the line for that lock (an abstract UNIX datagram socket, so no
// file is made and other machines keep seeing only the lock files), and the releaser,
// once it has deleted its lock, sends a note to the next place it finds. The woken
// waiter creates the lock afresh, so every holder's lock is a new file (a lock passed
// on as it stands would look to other machines like a lock that never changes, and
// their stale rule would break it under a live holder). Waiters on the other lock are
// never woken. A note that finds nobody, or a waiter that misses its note, costs only
// the wait's own step: the files alone decide who holds the lock.
//
// Other machines see a lock released only at their next step, and waiters here would
// take it first every time; so once hand-overs have kept a lock taken for
// kHandOverRunMs, the releaser keeps it absent for one whole step: it binds the lock's
// pause name before the delete and passes that socket to the next waiter, who waits a
// full step before its create. While a pause is bound no run on this machine creates
// the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr int kHandOverRunMs = 250;
constexpr int kWaitingPlaces = 256;  // waiters beyond these wait by their steps alone

// Names one lock of this game directory among the runs on this machine: the working
// directory's path and the lock's name without regard to case.
std::string LockKey(const std::string& lock_name);

struct HandOverNote {
  int64_t run_began_ms = 0;  // when hand-overs began to keep the lock taken
  bool pause = false;        // keep the lock absent for a whole step before the create
};

// A waiter's place in the line for one lock, held while it waits.
class WaitingPlace {
 public:
  // line_seen: the caller has just found the line's name bound, so it need not try it.
  WaitingPlace(const std::string& key, bool line_seen = false);
  ~WaitingPlace();
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  int fd() const { return fd_; }    // -1 when no place was free
  int place() const { return place_; }
  // The note a releaser has sent, if any (of several, the last). A pause's socket is
  // held by this place until EndPause or the place goes.
  std::optional<HandOverNote> Take();
  void EndPause();
  // The line's socket, if this place holds it, for the holder to pass on; -1 if not.
  int GiveUpLine();

 private:
  int fd_ = -1;
  int place_ = -1;
  int pause_fd_ = -1;
  int line_fd_ = -1;
};

// Binds the lock's pause name; -1 when that cannot be done (then no pause is made).
int BeginPause(const std::string& key);

// Whether a run on this machine keeps the lock absent for a step now.
bool PauseInForce(const std::string& key);

// Whether some run holds the lock's line: the first waiter of an empty line binds the
// line's name (before its place), and its socket travels on with the hand-overs, so a
// release that did not wait itself still learns that somebody does, and a newcomer
// that the lock is taken in turn.
bool LineWaiting(const std::string& key);

// Sends note to the first waiting place found, going round all places from place
// `from` on. pause_fd and line_fd are passed along when they are not -1, and closed here
// either way. True when a waiter got the note.
bool PassOn(const std::string& key, int from, const HandOverNote& note, int pause_fd,
            int line_fd);
