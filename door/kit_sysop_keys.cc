// The sysop's function keys (F1 help, F2 chat, F7 and F8 the time, F10 the end) and the
// chat they open; never passed on as keys.
#include "door/kit.h"
#include "hostio/control_chars.h"

namespace {

constexpr int kMinutesPerSysopKey = 5;

}  // namespace

void DoorKit::HandleSysopKey(LocalKeyKind kind) {
  switch (kind) {
    case LocalKeyKind::kF1:
      StatusShowHelp(status, screen, MonotonicMs());
      ScheduleNextCheck(MonotonicMs());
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

// While a write waits on the caller the sysop's F1, F7, F8 and F10 act at once (F10 is
// noted for the end; the write gives up at its next look); every other key waits, in
// order, for the next key wait.
void DoorKit::ActOnSysopKeysWhileWriting() {
  for (auto key = local_keys.begin(); key != local_keys.end();) {
    int64_t now = MonotonicMs();
    switch (key->kind) {
      case LocalKeyKind::kF1:
        StatusShowHelp(status, screen, now);
        ScheduleNextCheck(now);
        break;
      case LocalKeyKind::kF7:
      case LocalKeyKind::kF8:
        adjustment_minutes += key->kind == LocalKeyKind::kF7 ? kMinutesPerSysopKey
                                                             : -kMinutesPerSysopKey;
        LookAtTime(now);
        break;
      case LocalKeyKind::kF10:
        facts.sysop_ended = true;
        break;
      default:
        ++key;
        continue;
    }
    key = local_keys.erase(key);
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
