#include "door/chat.h"

#include <string>

#include "hostio/control_chars.h"

namespace {

constexpr char kEnter = 13;
constexpr char kBackspace = 8;
constexpr char kDelete = 127;

bool IsShown(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c != 0x7F;
}

}  // namespace

size_t CallerEscapeLength(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != kEsc) return 0;
  if (bytes[1] == 'O') return bytes.size() >= 3 ? 3 : bytes.size();
  if (bytes[1] != '[') return 0;
  size_t i = 2;
  // Parameter and intermediate bytes, then one final byte.
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
  if (i == bytes.size()) return i;
  if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
  return i;  // broken off: the byte that cannot belong to it is a key again
}

void RunChat(Door& door, int color_before, const std::function<ChatKey()>& next_key) {
  door.WriteLine("");
  door.SetColor(kChatNoticeColor);
  door.WriteLine(kChatOpening);
  door.WriteLine("");
  int typed_on_line = 0;  // Backspace never rubs out past the start of the line
  for (;;) {
    ChatKey key = next_key();
    if (key.ch == kEsc) break;
    door.SetColor(key.side == ChatSide::kSysop ? kChatSysopColor : kChatCallerColor);
    if (key.ch == kEnter) {
      door.WriteLine("");
      typed_on_line = 0;
    } else if (key.ch == kBackspace || key.ch == kDelete) {
      if (typed_on_line > 0) {
        door.WriteText("\b \b");
        --typed_on_line;
      }
    } else if (IsShown(key.ch)) {
      door.WriteText(std::string_view(&key.ch, 1));
      ++typed_on_line;
    }
  }
  door.WriteLine("");
  door.SetColor(kChatNoticeColor);
  door.WriteLine(kChatClosing);
  door.SetColor(color_before);
}
