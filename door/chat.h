// The sysop's chat with the caller (F2 on the local keyboard). In a local call the sysop
// is on both sides and can try the chat before any caller does.
//
// Both sides see everything either side types, the sysop's keys in yellow and the
// caller's in light green; Enter starts a new line, Backspace rubs out the character
// before the cursor, other control characters are ignored. Escape from either side ends
// the chat; the colour in force before it is put back. The chat answers nothing: the key
// read that was waiting when the sysop pressed F2 writes its prompt again and goes on
// waiting (door/open_line.h).
//
// A caller's cursor and function keys arrive as escape sequences; a sequence that
// arrived whole is dropped so that only a lone Escape ends the chat.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "door/door.h"

constexpr std::string_view kChatOpening = "The SYSOP would like to chat with you.  (Esc ends the chat)";
constexpr std::string_view kChatClosing = "Chat ended.  Back to the game...";
constexpr int kChatNoticeColor = 11;  // light cyan
constexpr int kChatSysopColor = 14;   // yellow
constexpr int kChatCallerColor = 10;  // light green

enum class ChatSide { kSysop, kCaller };

struct ChatKey {
  ChatSide side = ChatSide::kSysop;
  char ch = 0;
};

// How many bytes at the front of the caller's input form an escape sequence (ESC [ ...
// final byte, or ESC O and one byte); 0 when the ESC there is a lone Escape key. A
// sequence cut off by the end of the bytes counts in full, so its rest is not taken as
// keys either.
size_t CallerEscapeLength(std::string_view bytes);

// Runs the chat on `door` (both sides) until Escape. next_key waits for the next key of
// either side; the sysop's function keys are the kit's and never reach the chat. Ends
// raised while it runs (lost carrier, time, F10) leave through it unchanged.
void RunChat(Door& door, int color_before, const std::function<ChatKey()>& next_key);
