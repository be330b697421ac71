// The output path and the end it runs into. What the module writes goes to the caller's
// queue and the local screen; the queue leaves in one write before every wait. Every
// operation begins at the one checkpoint, and a write that ran into something ends there;
// the end picked writes its message through this same path (the run is ending by then,
// so that message can end nothing else), which is why the two share a file.
#include <algorithm>
#include <cstdint>

#include "door/kit.h"
#include "door/supervisor.h"
#include "hostio/end_module.h"

namespace {

constexpr int kKitLineColor = 15;
constexpr int kSysopEndPauseMs = 500;
constexpr std::string_view kCarrierDropped = "Carrier Dropped, returning to BBS.";
constexpr std::string_view kSysopTerminated =
    "The SYSOP has terminated the game and is returning you to the BBS!";

}  // namespace

void DoorKit::LocalOutput(std::string_view text) {
  if (local_ansi) {
    ScreenWriteAnsi(screen, text);
  } else {
    ScreenWritePlain(screen, text);
  }
}

// A kit line on the local screen, starting on a line of its own.
void DoorKit::LocalLine(std::string_view text) {
  if (screen.col != 0) ScreenNewLine(screen);
  ScreenWritePlain(screen, text);
  ScreenNewLine(screen);
}

// Sends the caller's pending output; what the write ran into is noted for the
// checkpoint after it.
void DoorKit::FlushCaller() {
  if (!remote || link.pending().empty()) return;
  if (link.carrier_lost() || link.send_failed()) {
    link.DropPending();
    return;
  }
  FollowExitChain();
  if (link.Flush(Waiter()) != LinkWriteResult::kSent) {
    Checkpoint();
  }
}

// The caller's side of an output; the carrier has been tested by the caller of this. The
// bytes wait for the next wait (or until 4 KiB are waiting), so a screen leaves whole.
void DoorKit::SendToCaller(std::string_view bytes) {
  if (!remote || link.carrier_lost() || link.send_failed()) return;
  link.Queue(bytes);
  if (link.pending().size() >= kLinkPendingMax) FlushCaller();
}

// Before every wait: what the caller has not been sent and what the sysop has not been
// shown go out now, once.
void DoorKit::BeforeWait() {
  FlushCaller();
  Draw();
}

// The kit's fixed pauses: a wait of their deadline and the signals only, so no sysop key
// and no watcher is taken during one.
void DoorKit::PauseAfterOutput(int ms) {
  BeforeWait();
  clock->Pause(ms);
}

// A lock-file step through the run's wait, so an ending signal or a lost carrier ends a
// run that waits for another node's lock (once the run is ending, only noted). The
// output waiting goes out first, as before every wait.
void DoorKit::GuardWait(int watch_fd, int timeout_ms) {
  const int64_t until = MonotonicClockMs() + timeout_ms;
  BeforeWait();
  Wait(WaitFor{WaitKind::kLockStep, nullptr, watch_fd, until});
  Checkpoint();
}

void DoorKit::WriteText(std::string_view text) {
  Checkpoint();
  SendToCaller(text);
  if (!settings.LocalScreenOff) LocalOutput(text);
  OpenLineAddText(open_line, text);
}

void DoorKit::WriteLine(std::string_view text) {
  Checkpoint();
  std::string bytes(text);
  bytes += "\r\n";
  SendToCaller(bytes);
  if (!settings.LocalScreenOff) {
    LocalOutput(text);
    ScreenNewLine(screen);
  }
  OpenLineBegin(open_line, caller_color, screen.attr);
}

void DoorKit::SetColor(int color) {
  std::string bytes = RequestColor(caller_color, color);
  if (bytes.empty()) return;
  if (settings.LocalColor) ScreenSetForeground(screen, color);
  OpenLineAddColor(open_line, color);
  Checkpoint();
  SendToCaller(bytes);
}

void DoorKit::ClearScreen() {
  Checkpoint();
  SendToCaller("\x1b[2J");
  if (settings.LocalScreenOff) {
    ScreenShowLocalOff(screen, program_name, status.attr);
  } else {
    ScreenClearWindow(screen);
  }
  OpenLineBegin(open_line, caller_color, screen.attr);
}

// A line of the kit's own to both sides (the idle guard's), on a line of its own in its
// own colour; the colours in force on each side are put back.
void DoorKit::WriteKitLine(std::string_view text) {
  const ColorInForce color_before = caller_color;
  const uint8_t local_attr = screen.attr;
  if (OpenLineHasText(open_line)) WriteLine("");
  SetColor(kKitLineColor);
  WriteLine(text);
  SetColor(color_before.fore);
  screen.attr = local_attr;
}

// The line as it stood, written again below what was written under it: from the colours
// in force where it began on both sides, each text and colour change in order.
void DoorKit::WriteAgain(const OpenLine& line) {
  SetColor(line.caller_color.fore);
  screen.attr = line.local_attr;
  for (const OpenLine::Piece& piece : line.pieces) {
    if (piece.color >= 0) {
      SetColor(piece.color);
    } else {
      WriteText(piece.text);
    }
  }
}

void DoorKit::LocalWrite(std::string_view text) { LocalOutput(text); }

void DoorKit::LocalNewLine() { ScreenNewLine(screen); }

void DoorKit::LocalSetColor(int color) { ScreenSetForeground(screen, color); }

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
