// Shared by the files of kelvarn-watch (node_connection.cc, relay_loop.cc, commands.cc);
// not for use outside the watcher. The public face is watcher/relay.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "door/owned_fd.h"
#include "door/watch_socket.h"
#include "watcher/relay.h"

namespace relay_internal {

inline std::string NodeName(std::string_view node) { return "node " + ShownBytes(node); }

// --- Connecting to a node and asking it (node_connection.cc) ---

enum class Connect { kConnected, kNoVisit, kUntrusted, kNotAnswering, kFailed };

// Connects to the node's run and checks who it is, before anything is sent. The connect
// never blocks: a name whose queue stays full for a second is kNotAnswering. *fd is the
// connection when kConnected, else none.
Connect ConnectToNode(std::string_view prefix, std::string_view node, OwnedFd* fd, uid_t* uid);

// The run's answer to a request (`sent`: whether the request went). A run answers some
// clients at once, unasked (a refusal, a held slot), and closes: a request sent after
// that fails, and one that crossed the answer resets the connection; either way the
// answer is still queued, and read here. kNothingYet: no answer in time.
WatchReceive AwaitAnswer(int fd, bool sent, std::string* text);

// What asking one node for its row of the list came to.
enum class Asked { kRow, kHidden, kNotAnswering, kUnsure, kGone };

// Asks one node for its row (into *row when kRow); a node that could not be asked, but
// for one not answering, is a line on standard error.
Asked AskNode(std::string_view prefix, const std::string& node, std::string* row);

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
