// kelvarn-watch: the sysop's console for a node's visit, on whatever terminal it runs on.
//
// The watcher never hands its own terminal to the run. It opens a fresh pseudo-terminal,
// passes the run the slave side and relays between its own terminal (in raw mode for the
// while) and the master side: keys go to the run, the run's drawing comes back. Its
// window size goes on to the pseudo-terminal at the start and on every SIGWINCH.
//
// Ctrl-], the end of its own input, SIGHUP or an ending signal (SIGTERM, SIGINT, SIGQUIT
// and the rest of hostio/signal_sets.h) detach: the pseudo-terminal is closed, so the run
// goes on headless. Whichever way the relay ends (the run ended, was killed, dropped the
// terminal), the watcher's terminal is put back: mode and file status flags as found,
// colours reset, the cursor shown. A fault signal puts back the mode and the flags
// (nothing more) before the watcher dies by it.
//
// Before it believes a word, the watcher checks who serves the socket: a run of its own
// user, or of the owner of the game directory's player.dat. Anything else is a name
// squatted by somebody else and gets nothing, least of all a terminal. Nor does the
// watcher wait on a peer it has not checked: its connect never blocks, and a name that
// does not take the connection within a second (any local user can bind a name and
// never accept) is "not answering".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

constexpr char kDetachKey = 0x1d;  // Ctrl-]

// `kelvarn-watch NODE`: attaches and relays until one side ends. The exit code: 0 after
// a detach or the visit's end, 1 when there was nothing to attach to or it was refused.
int WatchNode(std::string_view node);

// `kelvarn-watch`: lists the nodes in play in the current directory on standard output,
// each node that did not take the connection within a second ("node N: not answering"),
// and how many more there are that this user may not see; a node that could not be
// asked now otherwise is a line on standard error, never counted as no visit.
int ListNodes();

// The nodes whose run listens in the game directory named by `prefix`, read from the
// kernel's table of UNIX sockets (the text of /proc/net/unix); in the table's order,
// each once.
std::vector<std::string> NodesInTable(std::string_view table, std::string_view prefix);

// A text from the run made safe for the sysop's terminal: colour codes (a backtick and
// one character) taken out, every byte outside printable ASCII shown as "?".
std::string ShownText(std::string_view text);
// Any other text from outside (a node argument, from the command line or the kernel's
// socket table): every byte outside printable ASCII shown as "?", nothing taken out.
// A node may hold bytes 0x80-0xFF, and 0x9B is CSI on an 8-bit terminal.
std::string ShownBytes(std::string_view text);
// The minutes left as the list shows them: a number below 0 as 0, anything that is no
// number made safe as ShownBytes does.
std::string ShownMinutes(std::string_view minutes);
