// Shared by the files of kelvarn-watch (node_connection.cc, relay_loop.cc, commands.cc);
// not for use outside the watcher. The public face is watcher/relay.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "door/owned_fd.h"
#include "door/watch_socket.h"
#include "watcher/relay.h"

namespace relay_internal {

inline std::string NodeName(std::string_view node) { return "node " + ShownBytes(node); }

// --- Connecting to a node and asking it (node_connection.cc) ---

enum class Connect { kConnected, kNoVisit, kUntrusted, kNotAnswering, kFailed };

// One node's connection as ConnectToNodes leaves it.
struct NodeConnection {
  std::string node;
  Connect connected = Connect::kFailed;
  OwnedFd fd;         // the connection, when kConnected
  uid_t uid = 0;      // the peer's user, when it could be told
  bool sent = false;  // the request went, the moment the connection was made
};

// Connects to each node's run and checks who it is, before anything is sent; then sends
// `request` (unless empty) at once, within the second a run gives a client. No connect
// blocks: all are tried in steps within one bound of about a second, and a name whose
// queue stays full that long is kNotAnswering.
std::vector<NodeConnection> ConnectToNodes(std::string_view prefix,
                                           const std::vector<std::string>& nodes,
                                           std::string_view request);
// The same for one node, with nothing sent. *fd is the connection when kConnected, else
// none.
Connect ConnectToNode(std::string_view prefix, std::string_view node, OwnedFd* fd, uid_t* uid);

// The run's answer to a request (`sent`: whether the request went). A run answers some
// clients at once, unasked (a refusal, a held slot), and closes: a request sent after
// that fails, and one that crossed the answer resets the connection; either way the
// answer is still queued, and read here. kNothingYet: no answer in time.
WatchReceive AwaitAnswer(int fd, bool sent, std::string* text);

// What asking one node for its row of the list came to.
enum class Asked { kRow, kHidden, kNotAnswering, kUnsure, kGone };
struct NodeAnswer {
  Asked asked;
  std::string row;  // when kRow
};

// Asks every node for its row, all at once, in the order given; a node that could not be
// asked, but for one not answering, is a line on standard error.
std::vector<NodeAnswer> AskNodes(std::string_view prefix, const std::vector<std::string>& nodes);

// --- The relay on the sysop's own terminal (relay_loop.cc) ---

enum class RelayEnd { kDetached, kVisitEnded, kDropped, kRunGone };

struct Relay {
  OwnedFd master;
  OwnedFd socket;
  std::string to_screen;  // the run's drawing, on its way to the sysop's terminal
  std::string to_run;     // the sysop's keys, on their way to the run
  bool master_gone = false;
  std::string how;        // the run's END text
};

// A fresh pseudo-terminal: the master for the relay, the slave for the run.
bool OpenPseudoTerminal(OwnedFd* master, OwnedFd* slave);

// The watcher's window size, on to the pseudo-terminal.
void PassWindowSize(int master);

// Relays with the sysop's terminal raw for the while, then puts it back.
RelayEnd RelayOnOwnTerminal(Relay& r);

}  // namespace relay_internal
