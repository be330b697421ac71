// The ends of a run: the one checkpoint that turns what was noted into the one end
// DecideEnd picks, the ends' messages, and the error reports and notices the layers
// below put on the sysop's screen.
#include "door/kit.h"
#include "door/supervisor.h"
#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/local_notice.h"

namespace {

constexpr int kSysopEndPauseMs = 500;
constexpr std::string_view kCarrierDropped = "Carrier Dropped, returning to BBS.";
constexpr std::string_view kSysopTerminated =
    "The SYSOP has terminated the game and is returning you to the BBS!";

}  // namespace

// The first end noted is the one an attached watcher is told of, and the journal's.
void DoorKit::NoteEnd(std::string_view how, EndKind kind, int signal, std::string text) {
  if (end_how.empty()) end_how = how;
  JournalNoteEnd(journal, VisitEnd{kind, signal, std::move(text)});
}

// From here on the caller's link serves only the end: no more answers to the caller's
// negotiation, and no write waits on the caller before the last, bounded drain, so the
// end's message, saving and marking never wait on a caller who does not read.
void DoorKit::BeginEnding() {
  if (phase == RunPhase::kRunning) phase = RunPhase::kEnding;
  if (remote && !link.ending()) link.BeginEnd();
}

// An end raised elsewhere (the module's own, an error report) has started the exit
// handlers: the run is ending too.
void DoorKit::FollowExitChain() {
  if (Running() && ExitHandlersRunning()) BeginEnding();
}

// In a remote call whose console is the program's own terminal, the controlling
// terminal is the sysop's, not the caller's (a DEVICE is opened without becoming it).
bool DoorKit::SysopOwnsTheTerminal() const { return remote && console_is_own_terminal; }

// The signals as they stand. In a remote call the link has just been looked at, and its
// poll let the pending signals in.
void DoorKit::NoteSignals() {
  SignalEnd signal = remote ? SignalsSeen() : SignalsNoted();
  if (signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal()) {
    // The sysop's window closed: the console finds its terminal gone and turns headless;
    // the caller, on a link of its own, plays on.
    ForgetTerminalHangup();
    signal = SignalsNoted();
  }
  facts.signal = signal;
}

// The one checkpoint: what the link, the signals and the paths have noted, and the end
// that wins, carried out. Does nothing once the run is past running.
void DoorKit::Checkpoint() {
  FollowExitChain();
  if (!Running()) return;
  if (remote) {
    link.LookNow();
    if (link.carrier_lost()) facts.carrier_lost = true;
    if (link.send_failed()) facts.send_failed = true;
  }
  NoteSignals();
  RunEnd end = DecideEnd(facts);
  if (end != RunEnd::kNone) CarryOut(end);
}

// The end picked, with its message. The run is ending from its first line, so the
// message itself can end nothing else and waits on no caller.
void DoorKit::CarryOut(RunEnd end) {
  BeginEnding();
  switch (end) {
    case RunEnd::kCarrierLost:
      NoteEnd("Carrier dropped.", EndKind::kCarrierLost);
      // Output still waiting for a caller who is gone is dropped; the sysop's screen is
      // drawn by the kit's exit handler.
      link.DropPending();
      ScreenNewLine(screen);
      ScreenWritePlain(screen, kCarrierDropped);
      ScreenNewLine(screen);
      break;
    case RunEnd::kSendFailed:
      NoteEnd("The caller's link stopped taking output.", EndKind::kOutputNotTaken);
      link.DropPending();
      break;
    case RunEnd::kSignal:
      NoteEnd("The run was stopped by a signal.", EndKind::kSignal, StopSignal());
      break;
    case RunEnd::kSysop:
      NoteEnd("The sysop ended the game.", EndKind::kSysopF10);
      WriteLine("");
      WriteLine("");
      SetColor(15);
      WriteText(kSysopTerminated);
      PauseAfterOutput(kSysopEndPauseMs);
      break;
    case RunEnd::kTimeUsedUp:
      NoteEnd("The caller's time ran out.", EndKind::kTimeUsedUp);
      WriteLine("");
      break;
    case RunEnd::kIdle:
      // The caller is told why; then it ends as the time used up does.
      NoteEnd("The caller typed nothing for too long.", EndKind::kIdle);
      WriteKitLine(IdleEndText(idle.minutes));
      WriteLine("");
      break;
    case RunEnd::kNone:
      break;
  }
  EndModule(0);
}

void DoorKit::ShowErrorReport(const std::string& text) {
  NoteEnd("The visit ended with an error: " + text, EndKind::kError, 0, text);
  LocalLine(text);
  if (console_is_own_terminal) {
    held_reports.push_back(text);
  } else {
    WriteReportToStderr(text);
  }
}

// The one notice is a missing shared file, after which the run ends.
void DoorKit::ShowLocalNotice(const std::string& line) {
  JournalNoteEnd(journal, {EndKind::kMissingFile, 0, line});
  LocalLine(line);
}

void DoorKit::ErrorReportHook(void* context, const std::string& text) {
  static_cast<DoorKit*>(context)->ShowErrorReport(text);
}

void DoorKit::LocalNoticeHook(void* context, const std::string& line) {
  static_cast<DoorKit*>(context)->ShowLocalNotice(line);
}

void DoorKit::GuardWaitHook(void* context, int watch_fd, int timeout_ms) {
  static_cast<DoorKit*>(context)->GuardWait(watch_fd, timeout_ms);
}

// The host layer's sinks report to this run while it is connected.
void DoorKit::InstallSinks() {
  SetErrorReportSink({ErrorReportHook, this});
  SetLocalNoticeSink({LocalNoticeHook, this});
  SetGuardWait({GuardWaitHook, this});
}

void DoorKit::RemoveSinks() {
  SetErrorReportSink({});
  SetLocalNoticeSink({});
  SetGuardWait({});
}
