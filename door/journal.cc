/*
 * Builds the two lines of a visit and sends each as one datagram to the journal's socket. What is
 * known of the end gathers in a Journal: JournalNoteEnd and JournalNoteOutcome fill it, and
 * JournalFinish turns it into the end line, so they have to be called before it. Quoted values
 * pass through AddQuoted and JournalEscape, which keeps them to printable ASCII. JournalStart and
 * JournalFinish discard the result of JournalSend, so a lost line changes nothing for the run.
 */
#include "door/journal.h"

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "door/owned_fd.h"

namespace {

// Facility user, severity info: an ordinary program's ordinary news.
constexpr std::string_view kSyslogHeader = "<14>kelvarn[";

bool NeedsEscape(unsigned char c) { return c < 32 || c >= 127 || c == '"' || c == '\\'; }

// For pid 812 the line opens with "<14>kelvarn[812]: "; 14 is facility 1 times 8 plus severity 6.
std::string Header(int pid) { return std::string(kSyslogHeader) + std::to_string(pid) + "]: "; }

void AddQuoted(std::string& line, std::string_view key, std::string_view value) {
  line += ' ';
  line += key;
  line += "=\"";
  line += JournalEscape(value);
  line += '"';
}

// The path as a socket address; false when it is empty or too long for one (108 bytes,
// its terminating NUL included).
bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // A path of 107 bytes is the longest that fits: the zeroed address then still supplies the
  // closing NUL, while 108 bytes would leave no room for it.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  ::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string HowText(const Journal& journal, int exit_code) {
  const VisitEnd& end = journal.end;
  // A non-zero exit code outranks the end that was noted, so a run noted as finished that exits
  // with 3 reads "error 3".
  if (exit_code != 0 || end.kind == EndKind::kError) return "error " + std::to_string(exit_code);
  switch (end.kind) {
    case EndKind::kTurnedBack: return "turned back";
    case EndKind::kFinished: return "finished";
    case EndKind::kLockedDoor: return "locked door";
    case EndKind::kTimeUsedUp: return "time used up";
    case EndKind::kIdle: return "idle";
    case EndKind::kCarrierLost: return "carrier lost";
    case EndKind::kOutputNotTaken: return "output not taken";
    case EndKind::kSysopF10: return "sysop F10";
    case EndKind::kSignal: return "signal " + SignalName(end.signal);
    case EndKind::kStartupError: return "start-up error";
    case EndKind::kMissingFile: return "missing file";
    case EndKind::kError:
    case EndKind::kNone: break;
  }
  return "ended";
}

}  // namespace

std::string JournalEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!NeedsEscape(c)) {
      out += ch;
      continue;
    }
    out += '\\';
    // The top two bits make the first digit and three bits each of the others: a double quote, 34,
    // becomes \042, and byte 233 becomes \351.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  }
  return out;
}

std::string SignalName(int signal_number) {
  // The real-time range is settled at run time, so these signals are named by distance: with
  // SIGRTMIN at 34, signal 37 is SIGRTMIN+3.
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    int above = signal_number - SIGRTMIN;
    return above == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(above);
  }
  if (const char* abbreviation = ::sigabbrev_np(signal_number)) {
    return std::string("SIG") + abbreviation;
  }
  return std::to_string(signal_number);
}

std::string JournalStartLine(int pid, const Journal& journal, int record,
                             std::string_view player) {
  std::string line = Header(pid) + "start node=" + JournalEscape(journal.node);
  AddQuoted(line, "caller", journal.caller);
  line += " record=" + std::to_string(record);
  AddQuoted(line, "player", player);
  return line;
}

std::string JournalEndLine(int pid, const Journal& journal, int exit_code) {
  std::string line = Header(pid) + "end node=" + JournalEscape(journal.node);
  AddQuoted(line, "caller", journal.caller);
  line += " exit=" + std::to_string(exit_code);
  AddQuoted(line, "how", HowText(journal, exit_code));
  // The same test as in HowText, so how and text speak of the same end: an error exit shows only
  // an error report, and no text when none was kept.
  bool error = exit_code != 0 || journal.end.kind == EndKind::kError;
  if (error && !journal.error_text.empty()) {
    AddQuoted(line, "text", journal.error_text);
  } else if (!error && !journal.end.text.empty()) {
    AddQuoted(line, "text", journal.end.text);
  }
  if (!journal.coin.empty()) AddQuoted(line, "coin", journal.coin);
  if (!journal.reward.empty()) AddQuoted(line, "reward", journal.reward);
  return line;
}

bool JournalSend(const std::string& socket_path, std::string_view line) {
  sockaddr_un address;
  if (!SocketAddress(socket_path, address)) return false;
  OwnedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  ssize_t sent = ::sendto(fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<ssize_t>(line.size());
}

std::string JournalUnreachableNotice(const Journal& journal) {
  if (journal.socket_path.empty()) return "";
  sockaddr_un address;
  bool listening = false;
  if (SocketAddress(journal.socket_path, address)) {
    OwnedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a datagram socket only fixes its peer, yet the kernel refuses when the path is
    // missing, not writable or a socket of another type.
    listening = fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) == 0;
  }
  if (listening) return "";
  return "JOURNAL: nothing listens at " + journal.socket_path + "; this visit is not recorded";
}

void JournalStart(const Journal& journal, int record, std::string_view player) {
  if (journal.socket_path.empty()) return;
  JournalSend(journal.socket_path, JournalStartLine(::getpid(), journal, record, player));
}

void JournalNoteEnd(Journal& journal, VisitEnd end) {
  // Has to come before the next line, which may move the text away. The report is kept even when
  // an earlier end already stands.
  if (end.kind == EndKind::kError) journal.error_text = end.text;
  if (journal.end.kind == EndKind::kNone) journal.end = std::move(end);
}

void JournalNoteOutcome(Journal& journal, const VisitOutcome& outcome) {
  // The module's end goes through the same first-one-stands rule, while coin and reward are taken
  // whichever end stands.
  if (outcome.end != EndKind::kNone) JournalNoteEnd(journal, VisitEnd{outcome.end, 0, {}});
  journal.coin = outcome.coin;
  journal.reward = outcome.reward;
}

void JournalFinish(const Journal& journal, int exit_code) {
  if (journal.socket_path.empty()) return;
  JournalSend(journal.socket_path, JournalEndLine(::getpid(), journal, exit_code));
}
