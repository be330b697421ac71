// Any bytes into the local screen; afterwards a clear and a placed glyph must still work
// and the status row must be untouched.
#include <cstdlib>
#include <string_view>

#include "door/local_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LocalScreen s;
  ScreenWriteAnsi(s, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!(ScreenCell(s, kStatusRow, 0) == Cell{}) || s.row < 0 || s.row >= kWindowRows) std::abort();
  ScreenWriteAnsi(s, "\x1b[?7h\x1b[0m\x1b[2J\x1b[5;10HA");
  if (!(ScreenCell(s, 4, 9) == Cell{'A', 0x07}) || s.row != 4 || s.col != 10) std::abort();
  return 0;
}
