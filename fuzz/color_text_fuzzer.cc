// Both colour-code writers on arbitrary text: every backtick is consumed as a code mark
// or as the character a mark takes with it, what remains of the text arrives in order
// and within the 255-character cut, and the local writer never reaches the caller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "module/color_text.h"
// Fuzz builds have no test-support library; the recording door is compiled in here.
#include "tests/support/fake_door.cc"

namespace {

// Longest colour sequence a request can produce: ESC [ 0 ; 1 ; 3 x ; 4 x m.
constexpr size_t kLongestSequence = 12;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The caller's bytes without colour sequences (ESC [ digits and ';' ... m). A sequence
// the text itself spelled is taken out too, which only removes bytes of the text.
std::string WithoutSequences(std::string_view bytes) {
  std::string plain;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j < bytes.size() && bytes[j] == 'm') {
        i = j;
        continue;
      }
    }
    plain += bytes[i];
  }
  return plain;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view shown = text.substr(0, 255);

  FakeDoor door;
  ColorWrite(door, text);
  Check(door.caller.find('`') == std::string::npos);
  Check(door.caller.size() <= shown.size() + (shown.size() / 2) * kLongestSequence);
  Check(IsSubsequence(WithoutSequences(door.caller), shown));

  FakeDoor local;
  LocalColorWrite(local, text);
  Check(local.caller.empty());
  Check(local.local.find('`') == std::string::npos);
  return 0;
}
