// The visit journal: one line when a visit starts and one when the run ends, for a
// sysop who asked for them (JOURNAL in the node configuration; the game itself keeps no
// log beyond error.log).
//
// Each line is one datagram in syslog form, "<14>kelvarn[PID]: " and the text, sent to an
// AF_UNIX datagram socket: the system's log socket /dev/log (journald files the lines
// under the identifier kelvarn) or another the sysop names. The send never waits: a log
// daemon that stalls, a socket that is full or absent only loses that line, without a
// retry or a report, so the journal can never hold up or end a visit.
//
//   start node=<node> caller="<caller>" record=<record> player="<player>"
//   end node=<node> caller="<caller>" exit=<code> how="<how>"[ text="<text>"]
//       [ coin="<coin>"][ reward="<reward>"]
//
// In every text between quotes (and in the node), a byte below 32, 127, a byte above 127,
// '"' and '\' are written as '\' and three octal digits, so no name can end a line, forge
// a field or pass a terminal control on to whoever reads the log.
//
// how is one of: turned back, finished, locked door, time used up, idle, carrier lost,
// output not taken, sysop F10, signal <NAME>, error <N> (text: the error report),
// start-up error (text: its message), missing file (text: the notice shown), ended.
#pragma once

#include <string>
#include <string_view>

// How a run ended, as the kit or the module saw it. kError stands for the error report;
// the end line takes the error from the exit code, which the report's end sets.
enum class EndKind {
  kNone,
  kTurnedBack,
  kFinished,
  kLockedDoor,
  kTimeUsedUp,
  kIdle,
  kCarrierLost,
  kOutputNotTaken,
  kSysopF10,
  kSignal,
  kError,
  kStartupError,
  kMissingFile,
};

struct VisitEnd {
  EndKind kind = EndKind::kNone;
  int signal = 0;    // kSignal
  std::string text;  // kError, kStartupError, kMissingFile
};

// What the module's part of the visit came to, told to the kit by the module.
struct VisitOutcome {
  EndKind end = EndKind::kNone;  // kTurnedBack, kFinished or kLockedDoor once reached
  std::string coin;              // the coin's title, once one was flipped
  std::string reward;            // the field and the gain ("Strength +7"), for a right guess
};

// One run's journal. An empty socket path keeps none: every call below then does nothing.
struct Journal {
  std::string socket_path;
  std::string node;
  std::string caller;
  VisitEnd end;            // the first end noted
  std::string error_text;  // the last error report
  std::string coin;
  std::string reward;
};

// The escape of every text in a line (see above).
std::string JournalEscape(std::string_view bytes);
std::string SignalName(int signal_number);

// The lines as sent, the syslog header included.
std::string JournalStartLine(int pid, const Journal& journal, int record,
                             std::string_view player);
std::string JournalEndLine(int pid, const Journal& journal, int exit_code);

// One datagram to the socket at path, without waiting; false when it was dropped.
bool JournalSend(const std::string& socket_path, std::string_view line);

// What the sysop is told when the journal's lines would be lost from the start: nothing
// listens at its socket (missing, refusing, not a datagram socket, not ours to write) or
// the path is too long for a socket address. "JOURNAL: nothing listens at <path>; this
// visit is not recorded"; empty when something listens or there is no journal. It only
// asks: nothing is sent.
std::string JournalUnreachableNotice(const Journal& journal);

// The start line, now.
void JournalStart(const Journal& journal, int record, std::string_view player);
// The first end noted stands (a lost carrier during a prompt is how the visit ended, even
// though the module's exit handler still tells its outcome); error reports are kept, the
// last one last.
void JournalNoteEnd(Journal& journal, VisitEnd end);
void JournalNoteOutcome(Journal& journal, const VisitOutcome& outcome);
// The end line, with the exit code the run ends with.
void JournalFinish(const Journal& journal, int exit_code);
