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

// One node's row, from its connection with the request sent (the answers of all nodes
// are awaited in turn, but every request went at once, so the waits overlap). A node that
// could not be asked, but for one not answering, is a line on standard error.
NodeAnswer AnswerOf(NodeConnection& c) {
  const std::string& node = c.node;
  switch (c.connected) {
    case Connect::kConnected: break;
    case Connect::kNoVisit: return {Asked::kGone, ""};  // it ended since the table was read
    case Connect::kUntrusted:
      WriteStderr("kelvarn-watch: " + NodeName(node) + " is served by user " +
                  std::to_string(c.uid) + "; not asked\n");
      return {Asked::kHidden, ""};
    case Connect::kNotAnswering: return {Asked::kNotAnswering, ""};
    case Connect::kFailed:
      WriteStderr("kelvarn-watch: cannot reach " + NodeName(node) + "\n");
      return {Asked::kUnsure, ""};
  }
  std::string answer;
  WatchReceive got = AwaitAnswer(c.fd.get(), c.sent, &answer);
  c.fd.reset();
  std::vector<std::string> parts = SplitTabs(answer);
  if (got == WatchReceive::kMessage && answer == kWatchRefused) return {Asked::kHidden, ""};
  if (got != WatchReceive::kMessage || parts.size() < 5 || parts[0] != kWatchInfo) {
    std::string why = got == WatchReceive::kNothingYet ? " did not answer"
                      : answer == kWatchHeld          ? " is busy; try again"
                                                      : " ended the hand-over";
    WriteStderr("kelvarn-watch: " + NodeName(node) + why + "\n");
    return {Asked::kUnsure, ""};
  }
  return {Asked::kRow, ListRow(node, parts)};
}

}  // namespace

std::vector<NodeConnection> ConnectToNodes(std::string_view prefix,
                                           const std::vector<std::string>& nodes,
                                           std::string_view request) {
  std::vector<NodeConnection> calls(nodes.size());
  std::vector<sockaddr_un> addresses(nodes.size());
  std::vector<socklen_t> lengths(nodes.size());
  std::vector<bool> pending(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    calls[i].node = nodes[i];
    // Non-blocking: a listener whose queue is full would hold a blocking connect for
    // ever. Every message on it is sent and received without waiting anyway.
    calls[i].fd = OwnedFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    addresses[i] = WatchAddress(std::string(prefix) + nodes[i], &lengths[i]);
    pending[i] = calls[i].fd.valid();
  }
  // Every node is tried again in each step until all have answered or the one bound has
  // passed, so names that nobody serves cost that bound once, not once each.
  const int64_t until = MonotonicClockMs() + kConnectWaitMs;
  for (;;) {
    bool waiting = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (!pending[i]) continue;
      NodeConnection& c = calls[i];
      if (::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addresses[i]), lengths[i]) != 0 &&
          errno != EISCONN) {
        if (errno == EAGAIN || errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
          waiting = true;
          continue;
        }
        c.connected = errno == ECONNREFUSED || errno == ENOENT ? Connect::kNoVisit
                                                               : Connect::kFailed;
      } else if (!TrustedRun(c.fd.get(), &c.uid)) {
        // The listener's user, as the kernel recorded it at listen(), is known even
        // before the run accepts: nothing is sent to a stranger.
        c.connected = Connect::kUntrusted;
      } else {
        c.connected = Connect::kConnected;
        if (!request.empty()) c.sent = SendWatchMessage(c.fd.get(), request);
      }
      pending[i] = false;
      if (c.connected != Connect::kConnected) c.fd.reset();
    }
    if (!waiting) return calls;
    if (MonotonicClockMs() >= until) break;
    ::poll(nullptr, 0, kConnectStepMs);
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!pending[i]) continue;
    calls[i].connected = Connect::kNotAnswering;
    calls[i].fd.reset();
  }
  return calls;
}

Connect ConnectToNode(std::string_view prefix, std::string_view node, OwnedFd* fd, uid_t* uid) {
  std::vector<NodeConnection> calls = ConnectToNodes(prefix, {std::string(node)}, "");
  *uid = calls[0].uid;
  *fd = std::move(calls[0].fd);
  return calls[0].connected;
}

WatchReceive AwaitAnswer(int fd, bool sent, std::string* text) {
  WatchReceive got = sent ? AwaitMessage(fd, text, kAnswerWaitMs) : WatchReceive::kBroken;
  if (got == WatchReceive::kBroken) got = ReceiveWatchMessage(fd, text);
  if (got == WatchReceive::kNothingYet && !sent) got = WatchReceive::kBroken;
  return got;
}

std::vector<NodeAnswer> AskNodes(std::string_view prefix, const std::vector<std::string>& nodes) {
  std::vector<NodeConnection> calls = ConnectToNodes(prefix, nodes, kWatchList);
  std::vector<NodeAnswer> answers;
  for (NodeConnection& c : calls) answers.push_back(AnswerOf(c));
  return answers;
}

}  // namespace relay_internal
