#include "watcher/relay.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "door/console.h"
#include "door/event_loop.h"
#include "door/owned_fd.h"
#include "door/terminal_guard.h"
#include "door/watch_socket.h"
#include "hostio/end_module.h"
#include "hostio/game_files.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"
#include "hostio/node_settings.h"
#include "hostio/signal_sets.h"
#include "hostio/stderr_text.h"

namespace {

constexpr int kAnswerWaitMs = 5000;      // the run answers at its next key wait
constexpr int kFinalFlushMs = 2000;      // the last frame on the way to the sysop's terminal
constexpr size_t kScreenBacklogMax = 1 << 16;  // more than this unread: stop reading the run

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resized = 0;

void OnStop(int) { g_stop = 1; }
void OnResize(int) { g_resized = 1; }

int Fail(const std::string& text) {
  WriteStderr("kelvarn-watch: " + text + "\n");
  return 1;
}

void Say(const std::string& line) {
  std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) return;  // nowhere else to say it
}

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

enum class Connect { kConnected, kNoVisit, kUntrusted, kFailed };

// Connects to the node's run and checks who it is. *fd is the connection when
// kConnected, else none.
Connect ConnectToNode(std::string_view prefix, std::string_view node, OwnedFd* fd, uid_t* uid) {
  OwnedFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Connect::kFailed;
  socklen_t length;
  sockaddr_un address = WatchAddress(std::string(prefix) + std::string(node), &length);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? Connect::kNoVisit : Connect::kFailed;
  }
  if (!TrustedRun(socket.get(), uid)) return Connect::kUntrusted;
  *fd = std::move(socket);
  return Connect::kConnected;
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

// The run's answer to a request (`sent`: whether the request went). A run answers some
// clients at once, unasked (a refusal, a held slot), and closes: a request sent after
// that fails, and one that crossed the answer resets the connection; either way the
// answer is still queued, and read here. kNothingYet: no answer in time.
WatchReceive AwaitAnswer(int fd, bool sent, std::string* text) {
  WatchReceive got = sent ? AwaitMessage(fd, text, kAnswerWaitMs) : WatchReceive::kBroken;
  if (got == WatchReceive::kBroken) got = ReceiveWatchMessage(fd, text);
  if (got == WatchReceive::kNothingYet && !sent) got = WatchReceive::kBroken;
  return got;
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

// A fresh pseudo-terminal: the master for the relay, the slave for the run.
bool OpenPseudoTerminal(OwnedFd* master, OwnedFd* slave) {
  OwnedFd opened(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid()) return false;
  char name[128];
  if (::grantpt(opened.get()) != 0 || ::unlockpt(opened.get()) != 0 ||
      ::ptsname_r(opened.get(), name, sizeof name) != 0) {
    return false;
  }
  slave->reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave->valid()) return false;
  *master = std::move(opened);
  return true;
}

void PassWindowSize(int master) {
  winsize ws{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    ::ioctl(master, TIOCSWINSZ, &ws);
  }
}

// The watcher's own terminal, as found, put back on every way out: its keyboard raw,
// both descriptors non-blocking.
TerminalGuard TakeOwnTerminal() {
  TerminalGuard own;
  if (::isatty(STDIN_FILENO)) own.MakeRaw(STDIN_FILENO);
  own.MakeNonBlocking(STDIN_FILENO);
  own.MakeNonBlocking(STDOUT_FILENO);
  return own;
}

// The signals that end the relay (SIGHUP and every ending signal, so none of them can
// leave the sysop's terminal raw), and SIGWINCH, only ever arrive inside ppoll.
struct RelaySignals {
  sigset_t outside;  // the mask to restore, and the one ppoll waits with
  RelaySignals() {
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    struct sigaction resize = stop;
    resize.sa_handler = OnResize;
    sigset_t blocked = EndingSignals();
    sigaddset(&blocked, SIGHUP);
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&blocked, s) == 1) ::sigaction(s, &stop, nullptr);
    }
    ::sigaction(SIGWINCH, &resize, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigaddset(&blocked, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &blocked, &outside);
  }
  ~RelaySignals() { ::sigprocmask(SIG_SETMASK, &outside, nullptr); }
};

enum class RelayEnd { kDetached, kVisitEnded, kDropped, kRunGone };

struct Relay {
  OwnedFd master;
  OwnedFd socket;
  std::string to_screen;  // the run's drawing, on its way to the sysop's terminal
  std::string to_run;     // the sysop's keys, on their way to the run
  bool master_gone = false;
  std::string how;        // the run's END text
};

// Writes what it can without waiting; false when the descriptor failed.
bool WriteSome(int fd, std::string& bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void ReadMaster(Relay& r) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(r.master.get(), buffer, sizeof buffer);
    if (n > 0) {
      r.to_screen.append(buffer, static_cast<size_t>(n));
      if (r.to_screen.size() >= kScreenBacklogMax) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: the run has closed its side, nothing more will come.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) r.master_gone = true;
    return;
  }
}

// The sysop's keys: everything up to Ctrl-] goes to the run. True at Ctrl-] or the end
// of the watcher's own input.
bool ReadKeys(Relay& r) {
  char buffer[1024];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  if (n == 0) return true;
  std::string_view keys(buffer, static_cast<size_t>(n));
  size_t detach = keys.find(kDetachKey);
  r.to_run.append(keys.substr(0, detach));
  return detach != std::string_view::npos;
}

// What one wait of the relay reported on each of its descriptors.
struct RelayEvents {
  short keys = 0, socket = 0, master = 0, screen = 0;
  bool screen_waited = false;  // the drawing waits for the sysop's terminal
};

// One wait: the sysop's keys, the run's messages, the run's terminal (its drawing while
// there is room for it, room for keys waiting), and the sysop's terminal while drawing
// waits for it; no bound but the signals. Returns what the wait returned: 0 when a
// signal came (the caller looks at the flags again), -1 when it failed.
int WaitForRelayEvents(Relay& r, const sigset_t& wait_mask, RelayEvents& ready) {
  EventLoop loop;
  loop.SetSignalMask(&wait_mask);
  loop.AddFile(STDIN_FILENO, kLoopReadable, LoopNoteEvents, &ready.keys);
  loop.AddFile(r.socket.get(), kLoopReadable, LoopNoteEvents, &ready.socket);
  if (!r.master_gone) {
    short events = r.to_screen.size() < kScreenBacklogMax ? kLoopReadable : short{0};
    if (!r.to_run.empty()) events |= kLoopWritable;
    loop.AddFile(r.master.get(), events, LoopNoteEvents, &ready.master);
  }
  ready.screen_waited = !r.to_screen.empty();
  if (ready.screen_waited) loop.AddFile(STDOUT_FILENO, kLoopWritable, LoopNoteEvents, &ready.screen);
  return loop.WaitOnce();
}

RelayEnd RunRelay(Relay& r, const sigset_t& wait_mask) {
  for (;;) {
    if (g_stop) return RelayEnd::kDetached;
    if (g_resized) {
      g_resized = 0;
      PassWindowSize(r.master.get());
      // The run redraws at once, not at its next frame.
      SendWatchMessage(r.socket.get(), kWatchResized);
    }
    RelayEvents ready;
    int woke = WaitForRelayEvents(r, wait_mask, ready);
    if (woke < 0) return RelayEnd::kDetached;
    if (woke == 0) continue;
    if (ready.keys != 0 && ReadKeys(r)) return RelayEnd::kDetached;
    if (ready.master != 0) ReadMaster(r);
    // A run that takes no keys loses them; the drawing is what matters.
    if (!r.master_gone && !WriteSome(r.master.get(), r.to_run)) r.to_run.clear();
    bool screen_ready = !ready.screen_waited || ready.screen != 0;
    if (screen_ready && !WriteSome(STDOUT_FILENO, r.to_screen)) {
      return RelayEnd::kDetached;  // the watcher's own terminal is gone
    }
    if (ready.socket != 0) {
      std::string message;
      WatchReceive got = ReceiveWatchMessage(r.socket.get(), &message);
      if (got == WatchReceive::kNothingYet) continue;
      if (got == WatchReceive::kMessage && message == kWatchDropped) return RelayEnd::kDropped;
      if (got == WatchReceive::kMessage && message.starts_with(std::string(kWatchEnd) + "\t")) {
        r.how = message.substr(kWatchEnd.size() + 1);
        return RelayEnd::kVisitEnded;
      }
      if (got != WatchReceive::kMessage) return RelayEnd::kRunGone;
    }
  }
}

// What the run drew last (its final frame and the restore that follows it) still goes
// to the sysop's terminal, within a bound.
void FlushLastFrame(Relay& r) {
  const int64_t until = MonotonicClockMs() + kFinalFlushMs;
  for (;;) {
    if (!r.master_gone) ReadMaster(r);
    if (!WriteSome(STDOUT_FILENO, r.to_screen)) return;
    int64_t left = until - MonotonicClockMs();
    if ((r.master_gone && r.to_screen.empty()) || left <= 0) return;
    EventLoop loop;  // room on the sysop's terminal, more drawing, or a short while
    loop.AddFile(STDOUT_FILENO, r.to_screen.empty() ? short{0} : kLoopWritable);
    if (!r.master_gone) loop.AddFile(r.master.get(), kLoopReadable);
    loop.AddDeadlineAfter(std::min<int64_t>(left, 100), MonotonicClockMs);
    if (loop.WaitOnce() == 0 && r.to_screen.empty()) return;  // nothing more came
  }
}

int TerminalRows() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 25;
}

// Colours, wrap and cursor as a terminal is used to; when the run did not put its own
// terminal back (it is gone, or we left), the cursor also goes below the drawing.
void ResetScreen(bool below_drawing) {
  std::string reset = "\x1b[0m\x1b[?7h\x1b[?25h";
  if (below_drawing) reset += "\x1b[" + std::to_string(TerminalRows()) + ";1H\r\n";
  std::string left = reset;
  const int64_t until = MonotonicClockMs() + kFinalFlushMs;
  while (!left.empty() && WriteSome(STDOUT_FILENO, left) && MonotonicClockMs() < until) {
    EventLoop loop;
    loop.AddFile(STDOUT_FILENO, kLoopWritable);
    loop.AddDeadlineAfter(100, MonotonicClockMs);
    loop.WaitOnce();
  }
}

std::string NodeName(std::string_view node) { return "node " + std::string(node); }

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '`') {
      ++i;  // a colour code and its character
      continue;
    }
    shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return shown;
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

// Relays with the sysop's terminal raw for the while, then puts it back.
RelayEnd RelayOnOwnTerminal(Relay& r) {
  ::fcntl(r.master.get(), F_SETFL, ::fcntl(r.master.get(), F_GETFL) | O_NONBLOCK);
  RelaySignals signals;
  TerminalGuard own = TakeOwnTerminal();
  RelayEnd end = RunRelay(r, signals.outside);
  if (end != RelayEnd::kDetached) FlushLastFrame(r);
  // Closing the pseudo-terminal is the detach: the run finds its console gone.
  r.master.reset();
  r.socket.reset();
  ResetScreen(end != RelayEnd::kVisitEnded);
  own.PutBack();
  return end;
}

// What the sysop is told when the relay has ended; the exit code.
int SayHowTheRelayEnded(RelayEnd end, const Relay& r, std::string_view node) {
  switch (end) {
    case RelayEnd::kDetached:
      Say("Detached from " + NodeName(node) + "; the visit goes on without a console.");
      return 0;
    case RelayEnd::kVisitEnded:
      Say("Node " + std::string(node) + ": " + ShownText(r.how));
      return 0;
    case RelayEnd::kRunGone:
      Say("Node " + std::string(node) + ": the run ended without saying how (was it killed?).");
      return 0;
    case RelayEnd::kDropped:
      return Fail(NodeName(node) + " dropped this terminal: it failed");
  }
  return 0;
}

// What asking one node for its row of the list came to.
enum class Asked { kRow, kHidden, kUnsure, kGone };

std::string ListRow(const std::string& node, const std::vector<std::string>& parts) {
  char row[160];
  std::snprintf(row, sizeof row, "%-5s %-30s %-25s %7s%s", node.c_str(),
                ShownText(parts[1]).c_str(), ShownText(parts[2]).c_str(),
                ShownText(parts[3]).c_str(), parts[4] == "1" ? "  (watched)" : "");
  return row;
}

// Asks one node for its row (into *row when kRow); a node that could not be asked is a
// line on standard error.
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

void SayList(const std::vector<std::string>& rows, int hidden, bool unsure) {
  if (rows.empty() && hidden == 0) {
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
  if (hidden > 0) Say(std::to_string(hidden) + " visit(s) in play that this user may not see");
}

}  // namespace

int WatchNode(std::string_view node) {
  if (std::optional<std::string> error = CheckNodeArgument(node)) return Fail(*error);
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
  std::vector<std::string> rows;
  int hidden = 0;      // visits this user may not see: refused, or served by a stranger
  bool unsure = false;  // a node that listens but could not be asked now
  for (const std::string& node : NodesInTable(table.str(), *prefix)) {
    std::string row;
    switch (AskNode(*prefix, node, &row)) {
      case Asked::kRow: rows.push_back(row); break;
      case Asked::kHidden: ++hidden; break;
      case Asked::kUnsure: unsure = true; break;
      case Asked::kGone: break;
    }
  }
  SayList(rows, hidden, unsure);
  return 0;
}
