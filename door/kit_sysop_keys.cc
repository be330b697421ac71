// The module's read of a key at a prompt, and on the way the sysop's function keys (F1
// help, F2 chat, F7 and F8 the time, F10 the end) and the chat they open; function keys
// are never passed on as keys.
#include "door/kit.h"
#include "hostio/control_chars.h"

void DoorKit::HandleSysopKey(LocalKeyKind kind) {
  switch (kind) {
    case LocalKeyKind::kF1:
      StatusShowHelp(status, screen, clock->NowMs());
      ScheduleNextCheck(clock->NowMs());
      break;
    case LocalKeyKind::kF2:
      if (!in_chat) RunSysopChat();
      break;
    case LocalKeyKind::kF7:
      adjustment_minutes += kMinutesPerSysopKey;
      CheckTimeAndStatus();
      break;
    case LocalKeyKind::kF8:
      adjustment_minutes -= kMinutesPerSysopKey;
      CheckTimeAndStatus();
      break;
    case LocalKeyKind::kF10:
      facts.sysop_ended = true;
      Checkpoint();
      break;
    case LocalKeyKind::kChar:
      break;
  }
}

// The next key of the chat; the sysop's function keys are handled on the way, and the
// caller's escape sequences (cursor keys and the like) are dropped whole.
ChatKey DoorKit::NextChatKey() {
  for (;;) {
    if (remote && !link.input().empty() && local_keys.empty() && link.input().front() == kEsc) {
      size_t sequence = CallerEscapeLength(link.input());
      if (sequence > 0) {
        link.DropInput(sequence);
        continue;
      }
    }
    Input in = NextInput();
    if (in.key.kind != LocalKeyKind::kChar) {
      HandleSysopKey(in.key.kind);
      continue;
    }
    return ChatKey{in.from_sysop ? ChatSide::kSysop : ChatSide::kCaller, in.key.ch};
  }
}

void DoorKit::RunSysopChat() {
  in_chat = true;
  struct ChatFlag {
    bool& in_chat;
    ~ChatFlag() { in_chat = false; }
  } reset{in_chat};
  RunChat(*this, caller_color.fore, [this] { return NextChatKey(); });
  // The closing line gets a frame of its own on the sysop's screen: the module's next
  // screen may clear it before the next wait.
  Draw();
}

// The prompt the read waits under is the line the module has just written. The sysop's
// chat and the idle guard's warning write below it; neither answers it. After a chat the
// prompt is written again at once; after a warning, the first key from either side only
// says someone is there and brings the prompt back. A caller's own Ctrl-C is a key like
// any other.
char DoorKit::ReadKey() {
  Checkpoint();
  CheckTimeAndStatus();
  const OpenLine prompt = open_line;
  for (;;) {
    Input in = NextInput();
    bool write_prompt_again = in.after_idle_warning;
    if (in.key.kind != LocalKeyKind::kChar) {
      if (in.key.kind == LocalKeyKind::kF2 && !in_chat) write_prompt_again = true;
      HandleSysopKey(in.key.kind);
    } else if (!write_prompt_again && in.key.ch != 1 && in.key.ch != 14) {
      return in.key.ch;
    }
    if (write_prompt_again) WriteAgain(prompt);
  }
}
