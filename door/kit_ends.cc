// The ends of a run and their messages, carried out in the main flow at the next wait or
// write (signals and link failures are only noted where they happen); and the error
// reports and notices the layers below put on the sysop's screen.
#include "door/kit.h"
#include "door/supervisor.h"
#include "hostio/dos_error.h"
#include "hostio/end_module.h"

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

// Output still waiting for a caller who is gone is dropped. The sysop's screen is drawn
// by the kit's exit handler.
void DoorKit::EndCarrierLost() {
  NoteEnd("Carrier dropped.", EndKind::kCarrierLost);
  link.pending.clear();
  ScreenNewLine(screen);
  ScreenWritePlain(screen, kCarrierDropped);
  ScreenNewLine(screen);
  EndModule(0);
}

void DoorKit::EndSendFailed() {
  NoteEnd("The caller's link stopped taking output.", EndKind::kOutputNotTaken);
  link.pending.clear();
  EndModule(0);
}

// Time used up, and the idle guard's end, which looks the same to both sides.
void DoorKit::EndAsTimeUsedUp(std::string_view how, EndKind kind) {
  NoteEnd(how, kind);
  WriteLine("");
  EndModule(0);
}

void DoorKit::EndOutOfTime() { EndAsTimeUsedUp("The caller's time ran out.", EndKind::kTimeUsedUp); }

void DoorKit::EndBySysop() {
  NoteEnd("The sysop ended the game.", EndKind::kSysopF10);
  WriteLine("");
  WriteLine("");
  SetColor(15);
  WriteText(kSysopTerminated);
  PauseAfterOutput(kSysopEndPauseMs);
  EndModule(0);
}

// In a remote call whose console is the program's own terminal, the controlling
// terminal is the sysop's, not the caller's (a DEVICE is opened without becoming it).
bool DoorKit::SysopOwnsTheTerminal() { return remote && console_is_own_terminal; }

// True once the exit handlers run. From then on the caller's link serves only the end:
// no more answers to the caller's negotiation, and no write waits on the caller before
// the last, bounded drain, so saving and marking never wait on a caller who does not read.
bool DoorKit::EndHasBegun() {
  if (!ExitHandlersRunning()) return false;
  if (remote && !link.ending) LinkBeginEnd(link);
  return true;
}

// Carries out what signals and the link have noted since the last look. Does nothing
// once the exit handlers run.
void DoorKit::CarryOutEnds() {
  if (EndHasBegun()) return;
  // In a remote call the carrier test comes first: its poll also lets pending signals in.
  bool carrier = !remote || LinkCarrierPresent(link);
  SignalEnd signal = remote ? SignalsSeen() : SignalsNoted();
  if (signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal()) {
    // The sysop's window closed: the console finds its terminal gone and turns headless;
    // the caller, on a link of its own, plays on.
    ForgetTerminalHangup();
    signal = SignalsNoted();
  }
  if (signal == SignalEnd::kHangup || signal == SignalEnd::kTerminalHangup) EndCarrierLost();
  if (remote) {
    if (link.send_failed) EndSendFailed();
    if (!carrier) EndCarrierLost();
  }
  if (signal == SignalEnd::kStop) {
    NoteEnd("The run was stopped by a signal.", EndKind::kSignal, StopSignal());
    EndModule(0);
  }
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

void DoorKit::ErrorReportHook(const std::string& text) { TheKit().ShowErrorReport(text); }

void DoorKit::LocalNoticeHook(const std::string& line) { TheKit().ShowLocalNotice(line); }
