// The output path: what the module writes goes to the caller's queue and the local
// screen; the queue leaves in one write before every wait, and the frame is drawn then.
#include <algorithm>
#include <cstdint>

#include "door/kit.h"
#include "door/supervisor.h"

namespace {

constexpr int kKitLineColor = 15;

}  // namespace

void DoorKit::Draw() { console.Draw(screen); }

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

// Asked before every wait of a write to the caller: true when an end is due, a signal's
// or the time limit's (looked at when it can change, as in a key wait). The link's own
// failures end the write by themselves.
bool DoorKit::EndDueDuringWrite() {
  if (!Running()) return false;
  NoteSignals();
  int64_t now = MonotonicMs();
  if (now >= next_check_ms) LookAtTime(now);
  return DecideEnd(facts) != RunEnd::kNone;
}

bool DoorKit::StopWaitingHook(void* context) {
  return static_cast<DoorKit*>(context)->EndDueDuringWrite();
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
  PauseMs(ms);
}

// A lock-file step through the run's wait, so an ending signal or a lost carrier ends a
// run that waits for another node's lock (once the run is ending, only noted). The
// output waiting goes out first, as before every wait.
void DoorKit::GuardWait(int watch_fd, int timeout_ms) {
  const int64_t until = MonotonicClockMs() + timeout_ms;
  BeforeWait();
  Wait(WaitFor{WaitKind::kLockStep, watch_fd, until});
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
