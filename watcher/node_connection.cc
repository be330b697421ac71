// Connecting to a node's run and checking who serves it (its own user, or the owner of
// the game directory's player.dat), and asking it: waiting for a message or an answer
// within a bound, and a node's row of the list.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "door/event_loop.h"
#include "hostio/end_module.h"
#include "hostio/game_files.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"
#include "hostio/stderr_text.h"
#include "watcher/relay.h"
#include "watcher/relay_internal.h"

namespace relay_internal {
namespace {

constexpr int kAnswerWaitMs = 5000;  // the run answers at its next key wait
// A run takes a client at once (its listener is polled in every wait); a queue that stays
// full this long is a name that nobody serves, or somebody bound to hold the watcher.
constexpr int kConnectWaitMs = 1000;
constexpr int kConnectStepMs = 50;

// The owner of the game directory's player.dat, who may serve the runs too.
// A name that cannot be looked up (a share answering EIO) ends a file operation with
// its report; here it only means that nobody is trusted for being the file's owner.
std::optional<uid_t> PlayerFileOwner() {
  struct stat st;
  try {
    if (::stat(ResolveName(kPlayerFileName).c_str(), &st) != 0) return std::nullopt;
  } catch (const ModuleEnd&) {
    return std::nullopt;
  }
  return st.st_uid;
}

bool TrustedRun(int fd, uid_t* uid) {
  if (!PeerUser(fd, uid)) return false;
  if (*uid == ::getuid()) return true;
  std::optional<uid_t> owner = PlayerFileOwner();
  return owner && *uid == *owner;
}

// Waits at most timeout_ms for the run's next message.
WatchReceive AwaitMessage(int fd, std::string* text, int timeout_ms) {
  const int64_t until = MonotonicClockMs() + timeout_ms;
  for (;;) {
    WatchReceive got = ReceiveWatchMessage(fd, text);
    if (got != WatchReceive::kNothingYet) return got;
    if (MonotonicClockMs() >= until) return WatchReceive::kNothingYet;
    EventLoop loop;  // the message, or the bound
    loop.AddFile(fd, kLoopReadable);
    loop.AddDeadline(until, MonotonicClockMs);
    if (loop.WaitOnce() < 0) return WatchReceive::kBroken;
  }
}

std::vector<std::string> SplitTabs(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find('\t', start);
    parts.emplace_back(text.substr(start, tab - start));
    if (tab == std::string_view::npos) return parts;
    start = tab + 1;
  }
}

std::string ListRow(const std::string& node, const std::vector<std::string>& parts) {
  char row[160];
  std::snprintf(row, sizeof row, "%-5s %-30s %-25s %7s%s", ShownBytes(node).c_str(),
                ShownText(parts[1]).c_str(), ShownText(parts[2]).c_str(),
                ShownMinutes(parts[3]).c_str(), parts[4] == "1" ? "  (watched)" : "");
  return row;
}

}  // namespace

Connect ConnectToNode(std::string_view prefix, std::string_view node, OwnedFd* fd, uid_t* uid) {
  // Non-blocking: a listener whose queue is full would hold a blocking connect for ever.
  // Every message on it is sent and received without waiting anyway.
  OwnedFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Connect::kFailed;
  socklen_t length;
  sockaddr_un address = WatchAddress(std::string(prefix) + std::string(node), &length);
  const int64_t until = MonotonicClockMs() + kConnectWaitMs;
  while (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == EISCONN) break;
    if (errno == ECONNREFUSED || errno == ENOENT) return Connect::kNoVisit;
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY && errno != EINTR) {
      return Connect::kFailed;
    }
    if (MonotonicClockMs() >= until) return Connect::kNotAnswering;
    ::poll(nullptr, 0, kConnectStepMs);
  }
  // The listener's user, as the kernel recorded it at listen(), is known even before the
  // run accepts: nothing is sent to a stranger.
  if (!TrustedRun(socket.get(), uid)) return Connect::kUntrusted;
  *fd = std::move(socket);
  return Connect::kConnected;
}

WatchReceive AwaitAnswer(int fd, bool sent, std::string* text) {
  WatchReceive got = sent ? AwaitMessage(fd, text, kAnswerWaitMs) : WatchReceive::kBroken;
  if (got == WatchReceive::kBroken) got = ReceiveWatchMessage(fd, text);
  if (got == WatchReceive::kNothingYet && !sent) got = WatchReceive::kBroken;
  return got;
}

Asked AskNode(std::string_view prefix, const std::string& node, std::string* row) {
  OwnedFd socket;
  uid_t uid = 0;
  Connect connected = ConnectToNode(prefix, node, &socket, &uid);
  if (connected == Connect::kNoVisit) return Asked::kGone;  // it ended since the table was read
  if (connected == Connect::kUntrusted) {
    WriteStderr("kelvarn-watch: " + NodeName(node) + " is served by user " +
                std::to_string(uid) + "; not asked\n");
    return Asked::kHidden;
  }
  if (connected == Connect::kNotAnswering) return Asked::kNotAnswering;
  if (connected == Connect::kFailed) {
    WriteStderr("kelvarn-watch: cannot reach " + NodeName(node) + "\n");
    return Asked::kUnsure;
  }
  std::string answer;
  WatchReceive got =
      AwaitAnswer(socket.get(), SendWatchMessage(socket.get(), kWatchList), &answer);
  socket.reset();
  std::vector<std::string> parts = SplitTabs(answer);
  if (got == WatchReceive::kMessage && answer == kWatchRefused) return Asked::kHidden;
  if (got != WatchReceive::kMessage || parts.size() < 5 || parts[0] != kWatchInfo) {
    std::string why = got == WatchReceive::kNothingYet ? " did not answer"
                      : answer == kWatchHeld          ? " is busy; try again"
                                                      : " ended the hand-over";
    WriteStderr("kelvarn-watch: " + NodeName(node) + why + "\n");
    return Asked::kUnsure;
  }
  *row = ListRow(node, parts);
  return Asked::kRow;
}

}  // namespace relay_internal
