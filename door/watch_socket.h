// The meeting point of a run and kelvarn-watch: an abstract UNIX socket per node, and the
// few messages that pass on it. Both sides use this file, so the name and the messages
// are spelled once.
//
// Name: "kelvarn-watch/" <game directory's device, hex> ":" <its inode, hex> "/" <node
// argument>, in the abstract namespace (no file is made, and no path can be too long).
// The socket is SOCK_SEQPACKET: every message is one record.
//
//   run -> watcher   "REFUSED"          unasked, at once, to a client of another user than
//                                       the run's and root; the run closes
//   run -> watcher   "HELD"             unasked, at once: another client is handing over
//                                       (the one slot is held); try again; the run closes
//   watcher -> run   "LIST"             the run answers "INFO\t<caller>\t<player>\t<minutes
//                                       left>\t<watched: 0|1>" and closes
//   watcher -> run   "ATTACH <u>" with  the slave of the watcher's fresh pseudo-terminal
//                    one descriptor     (SCM_RIGHTS); u is 1 when the watcher's terminal
//                                       speaks UTF-8. The run answers "OK", "BUSY" (a
//                                       console or a watcher is there already) or
//                                       "BAD" (no terminal)
//   watcher -> run   "RESIZED"          the watcher's window changed size (the new size is
//                                       on the pseudo-terminal): a wake-up to redraw
//   run -> watcher   "END\t<how>"       the visit has ended; the run closes
//   run -> watcher   "DROPPED"          the terminal failed; the run closes
//
// Each side checks the other's user (SO_PEERCRED) before it believes a word.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

#include "door/owned_fd.h"

constexpr std::string_view kWatchNamePrefix = "kelvarn-watch/";
constexpr std::string_view kWatchList = "LIST";
constexpr std::string_view kWatchInfo = "INFO";
constexpr std::string_view kWatchAttach = "ATTACH";
constexpr std::string_view kWatchOk = "OK";
constexpr std::string_view kWatchBusy = "BUSY";
constexpr std::string_view kWatchRefused = "REFUSED";
constexpr std::string_view kWatchHeld = "HELD";
constexpr std::string_view kWatchBad = "BAD";
constexpr std::string_view kWatchResized = "RESIZED";
constexpr std::string_view kWatchEnd = "END";
constexpr std::string_view kWatchDropped = "DROPPED";
constexpr size_t kWatchMessageMax = 512;

// "kelvarn-watch/<dev>:<ino>/" for the current directory; nullopt when it cannot be read.
std::optional<std::string> WatchNamePrefixHere();
// The abstract address of `name` (without its leading NUL); *length is what bind and
// connect want.
sockaddr_un WatchAddress(std::string_view name, socklen_t* length);

// The user on the other end of a connected UNIX socket; false when it cannot be told.
bool PeerUser(int fd, uid_t* uid);

// Sends one message without waiting, with `pass_fd` (when >= 0) as SCM_RIGHTS. False
// when it could not be sent whole at once.
bool SendWatchMessage(int fd, std::string_view text, int pass_fd = -1);

enum class WatchReceive { kMessage, kNothingYet, kClosed, kBroken };
// Receives one message without waiting. A descriptor that came with it is put in
// *received (close-on-exec) when received is given, else closed; a message whose
// descriptors were cut off (MSG_CTRUNC), or that brings more than one, is kBroken and
// every descriptor it brought is closed.
WatchReceive ReceiveWatchMessage(int fd, std::string* text, OwnedFd* received = nullptr);
