// The two commands: `kelvarn-watch NODE` (WatchNode: connect, hand the run a terminal,
// relay, say how it ended) and `kelvarn-watch` (ListNodes: the nodes listening in the
// kernel's socket table, each asked for its row), and the texts they show.
#include "watcher/relay.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "door/console.h"
#include "door/owned_fd.h"
#include "door/watch_socket.h"
#include "hostio/node_settings.h"
#include "hostio/number.h"
#include "hostio/stderr_text.h"
#include "watcher/relay_internal.h"

using namespace relay_internal;

namespace {

int Fail(const std::string& text) {
  WriteStderr("kelvarn-watch: " + text + "\n");
  return 1;
}

void Say(const std::string& line) {
  std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) return;  // nowhere else to say it
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '`') {
      ++i;  // a colour code and its character
      continue;
    }
    shown += ShownBytes(std::string_view(&text[i], 1));
  }
  return shown;
}

std::string ShownBytes(std::string_view text) {
  std::string shown;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    shown += c >= 0x20 && c < 0x7F ? ch : '?';
  }
  return shown;
}

std::string ShownMinutes(std::string_view minutes) {
  std::optional<int32_t> number = ParseNumber32(minutes);
  if (number && *number < 0) return "0";
  return ShownBytes(minutes);
}

std::vector<std::string> NodesInTable(std::string_view table, std::string_view prefix) {
  // Num RefCount Protocol Flags Type St Inode Path; a listening socket has flag 0x10000
  // (__SO_ACCEPTCON), and the abstract names are shown with "@" for the NUL.
  std::vector<std::string> nodes;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::string wanted = "@" + std::string(prefix);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
    unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (!(flag_bits & 0x10000) || !path.starts_with(wanted)) continue;
    std::string node = path.substr(wanted.size());
    if (CheckNodeArgument(node)) continue;  // not a name a run would use
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  return nodes;
}

namespace {

// Why a node could not be watched, for anything ConnectToNode returned but kConnected.
std::string ConnectFailure(Connect connected, std::string_view node, uid_t uid) {
  switch (connected) {
    case Connect::kConnected: break;
    case Connect::kNoVisit: return "no visit in play on " + NodeName(node) + " here";
    case Connect::kUntrusted:
      return NodeName(node) + " is served by user " + std::to_string(uid) +
             ", neither this user nor the owner of player.dat; not attaching";
    case Connect::kNotAnswering: return NodeName(node) + ": not answering";
    case Connect::kFailed: break;
  }
  return "cannot reach " + NodeName(node);
}

// Why the run did not take the terminal; empty when it did.
std::string AttachRefusal(WatchReceive got, const std::string& answer, std::string_view node) {
  if (got == WatchReceive::kNothingYet) return NodeName(node) + " did not answer";
  if (got != WatchReceive::kMessage) return NodeName(node) + " ended the hand-over";
  if (answer == kWatchHeld) return NodeName(node) + " is busy; try again";
  if (answer == kWatchBusy) return NodeName(node) + " already has a sysop's console or a watcher";
  if (answer == kWatchRefused) {
    return NodeName(node) + " refused: it admits only its own user and root";
  }
  if (answer != kWatchOk) return NodeName(node) + " refused the terminal";
  return "";
}

// Opens the pseudo-terminal and passes its slave side to the run on r.socket; empty when
// the run took it, else why not.
std::string HandOverTerminal(Relay& r, std::string_view node) {
  OwnedFd slave;
  if (!OpenPseudoTerminal(&r.master, &slave)) return "cannot open a pseudo-terminal";
  PassWindowSize(r.master.get());
  bool utf8 = LocaleIsUtf8(::getenv("LC_ALL"), ::getenv("LC_CTYPE"), ::getenv("LANG"));
  bool sent = SendWatchMessage(r.socket.get(), std::string(kWatchAttach) + (utf8 ? " 1" : " 0"),
                               slave.get());
  slave.reset();  // the run holds its own copy now; ours would keep the terminal alive
  std::string answer;
  WatchReceive got = AwaitAnswer(r.socket.get(), sent, &answer);
  return AttachRefusal(got, answer, node);
}

// What the sysop is told when the relay has ended; the exit code.
int SayHowTheRelayEnded(RelayEnd end, const Relay& r, std::string_view node) {
  switch (end) {
    case RelayEnd::kDetached:
      Say("Detached from " + NodeName(node) + "; the visit goes on without a console.");
      return 0;
    case RelayEnd::kVisitEnded:
      Say("Node " + ShownBytes(node) + ": " + ShownText(r.how));
      return 0;
    case RelayEnd::kRunGone:
      Say("Node " + ShownBytes(node) + ": the run ended without saying how (was it killed?).");
      return 0;
    case RelayEnd::kDropped:
      return Fail(NodeName(node) + " dropped this terminal: it failed");
  }
  return 0;
}

void SayList(const std::vector<std::string>& rows, const std::vector<std::string>& not_answering,
             int hidden, bool unsure) {
  if (rows.empty() && not_answering.empty() && hidden == 0) {
    // A node that could not be asked may well have a visit: no claim either way then.
    if (!unsure) Say("No visits in play in this game directory.");
    return;
  }
  if (!rows.empty()) {
    char header[160];
    std::snprintf(header, sizeof header, "%-5s %-30s %-25s %7s", "Node", "Caller", "Player",
                  "Minutes");
    Say(header);
    for (const std::string& row : rows) Say(row);
  }
  for (const std::string& node : not_answering) Say(NodeName(node) + ": not answering");
  if (hidden > 0) Say(std::to_string(hidden) + " visit(s) in play that this user may not see");
}

}  // namespace

int WatchNode(std::string_view node) {
  if (std::optional<std::string> error = CheckNodeArgument(node)) return Fail(ShownBytes(*error));
  std::optional<std::string> prefix = WatchNamePrefixHere();
  if (!prefix) return Fail("cannot read the current directory");
  Relay r;
  uid_t uid = 0;
  Connect connected = ConnectToNode(*prefix, node, &r.socket, &uid);
  if (connected != Connect::kConnected) return Fail(ConnectFailure(connected, node, uid));
  std::string refusal = HandOverTerminal(r, node);
  if (!refusal.empty()) return Fail(refusal);
  RelayEnd end = RelayOnOwnTerminal(r);
  return SayHowTheRelayEnded(end, r, node);
}

int ListNodes() {
  std::optional<std::string> prefix = WatchNamePrefixHere();
  if (!prefix) return Fail("cannot read the current directory");
  std::ifstream file("/proc/net/unix");
  std::ostringstream table;
  table << file.rdbuf();
  std::vector<std::string> rows, not_answering;
  int hidden = 0;      // visits this user may not see: refused, or served by a stranger
  bool unsure = false;  // a node that listens but could not be asked now
  std::vector<std::string> nodes = NodesInTable(table.str(), *prefix);
  std::vector<NodeAnswer> answers = AskNodes(*prefix, nodes);
  for (size_t i = 0; i < nodes.size(); ++i) {
    switch (answers[i].asked) {
      case Asked::kRow: rows.push_back(answers[i].row); break;
      case Asked::kHidden: ++hidden; break;
      case Asked::kNotAnswering: not_answering.push_back(nodes[i]); break;
      case Asked::kUnsure: unsure = true; break;
      case Asked::kGone: break;
    }
  }
  SayList(rows, not_answering, hidden, unsure);
  return 0;
}
