#include "door/watch_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "door/watch_socket.h"
#include "hostio/monotonic_clock.h"

namespace {

bool Admitted(int fd) {
  uid_t uid;
  return PeerUser(fd, &uid) && (uid == ::geteuid() || uid == 0);
}

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd); }

// A name or a text from the drop file in the answer: its separators would split it.
std::string Field(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return field;
}

// More than the backlog can hold, so a wake takes in every client that waited for it,
// yet a stream of new ones cannot keep the run from its caller.
constexpr int kListenBacklog = 16;
constexpr int kAcceptsPerWake = 4 * kListenBacklog;

// Answers a client that will not be served and lets it go. What it sent already is read
// first: a connection closed with unread messages would reset the client's side before
// it reads the answer.
void Dismiss(OwnedFd client, std::string_view answer) {
  SendWatchMessage(client.get(), answer);
  std::string unread;
  int reads = 0;
  while (reads++ < 4 && ReceiveWatchMessage(client.get(), &unread) == WatchReceive::kMessage) {
    continue;
  }
}

// The pending client's request; it is answered and let go, or it becomes the watcher.
void Serve(WatchListener& w, const WatchFacts& facts, WatchEvents& events) {
  std::string request;
  OwnedFd terminal;
  WatchReceive got = ReceiveWatchMessage(w.pending_fd.get(), &request, &terminal);
  if (got == WatchReceive::kNothingYet) return;
  OwnedFd client = std::move(w.pending_fd);
  std::string_view answer;
  bool keep = false;
  if (got != WatchReceive::kMessage) {
    answer = "";
  } else if (request == kWatchList) {
    std::string info = std::string(kWatchInfo) + "\t" + Field(facts.caller_name) + "\t" +
                       Field(facts.player_name) + "\t" + std::to_string(facts.minutes_left) +
                       "\t" + (WatchAttached(w) ? "1" : "0");
    SendWatchMessage(client.get(), info);
  } else if (request.starts_with(kWatchAttach)) {
    if (!IsTerminal(terminal.get())) {
      answer = kWatchBad;
    } else if (!facts.console_free || WatchAttached(w)) {
      answer = kWatchBusy;
    } else if (SendWatchMessage(client.get(), kWatchOk)) {
      events.terminal_fd = std::move(terminal);
      events.utf8 = request == std::string(kWatchAttach) + " 1";
      keep = true;
    }
  }
  terminal.reset();  // before the answer: the client may look for it at once
  if (!answer.empty()) SendWatchMessage(client.get(), answer);
  if (keep) w.watcher_fd = std::move(client);
}

// Takes in every client waiting. One whose request has come already is served at once,
// which frees the slot for the next.
void AcceptAll(WatchListener& w, int64_t now_ms, const WatchFacts& facts,
               WatchEvents& events) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    OwnedFd client(::accept4(w.listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // None left, or no descriptors left: the next wake tries again.
    if (!client.valid()) return;
    if (!Admitted(client.get())) {
      Dismiss(std::move(client), kWatchRefused);
    } else if (w.pending_fd.valid()) {
      Dismiss(std::move(client), kWatchHeld);
    } else {
      w.pending_fd = std::move(client);
      w.pending_until_ms = now_ms + kWatchHandOverMs;
      Serve(w, facts, events);
    }
  }
}

}  // namespace

bool WatchListen(WatchListener& w, std::string_view node) {
  w = WatchListener{};
  std::optional<std::string> prefix = WatchNamePrefixHere();
  if (!prefix) return false;
  OwnedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  socklen_t length;
  sockaddr_un address = WatchAddress(*prefix + std::string(node), &length);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    return false;
  }
  w.listen_fd = std::move(fd);
  return true;
}

namespace {

void OnListenReady(void* data, int, short) { static_cast<WatchListener*>(data)->listen_ready = true; }

void OnWatcherReady(void* data, int, short) {
  static_cast<WatchListener*>(data)->watcher_ready = true;
}

}  // namespace

void WatchAddToWait(WatchListener& w, EventLoop& loop, LoopClock clock) {
  w.listen_ready = false;
  w.watcher_ready = false;
  loop.AddFile(w.listen_fd.get(), kLoopReadable, OnListenReady, &w);
  // A client handing over is served after every wait; its data only wakes the wait.
  loop.AddFile(w.pending_fd.get(), kLoopReadable);
  loop.AddFile(w.watcher_fd.get(), kLoopReadable, OnWatcherReady, &w);
  loop.AddDeadlineAfter(WatchWaitMs(w, clock()), clock);
}

int WatchWaitMs(const WatchListener& w, int64_t now_ms) {
  if (!w.pending_fd.valid()) return -1;
  return static_cast<int>(std::max<int64_t>(0, w.pending_until_ms - now_ms));
}

WatchEvents WatchNoteEvents(WatchListener& w, int64_t now_ms, const WatchFacts& facts) {
  WatchEvents events;
  bool clients_waiting = w.listen_ready;
  if (w.watcher_ready && w.watcher_fd.valid()) {
    // An attached watcher only ever tells of a new window size (the redraw follows at
    // the next frame, which this wake-up brings); anything else, or its end, is goodbye.
    std::string message;
    WatchReceive got = ReceiveWatchMessage(w.watcher_fd.get(), &message);
    bool resized = got == WatchReceive::kMessage && message == kWatchResized;
    if (got != WatchReceive::kNothingYet && !resized) {
      w.watcher_fd.reset();
      events.watcher_left = true;
    }
  }
  w.listen_ready = false;
  w.watcher_ready = false;
  // The client in the slot first, so that one done now frees it for those waiting.
  if (w.pending_fd.valid()) Serve(w, facts, events);
  if (w.pending_fd.valid() && now_ms >= w.pending_until_ms) w.pending_fd.reset();
  if (clients_waiting) AcceptAll(w, now_ms, facts, events);
  return events;
}

bool WatchAttached(const WatchListener& w) { return w.watcher_fd.valid(); }

void WatchDrop(WatchListener& w) {
  if (!w.watcher_fd.valid()) return;
  SendWatchMessage(w.watcher_fd.get(), kWatchDropped);
  w.watcher_fd.reset();
}

void WatchClose(WatchListener& w, std::string_view how) {
  if (w.watcher_fd.valid()) {
    SendWatchMessage(w.watcher_fd.get(), std::string(kWatchEnd) + "\t" + Field(how));
  }
  w.watcher_fd.reset();
  w.pending_fd.reset();
  w.listen_fd.reset();
}
