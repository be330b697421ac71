// Both number parsers on arbitrary text: whatever they accept reads back from its own
// decimal text, and the 16-bit parser never accepts what the 32-bit one refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostio/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int16_t small = ParseNumber(text);
  std::optional<int32_t> wide = ParseNumber32(text);
  if (ParseNumber(std::to_string(small)) != small) __builtin_trap();
  if (wide && ParseNumber32(std::to_string(*wide)) != wide) __builtin_trap();
  // -1 is also the refusal, so only other values prove that the text was a number.
  if (small != -1 && wide != small) __builtin_trap();
  bool decimal = text.find('$') == std::string_view::npos;
  if (decimal && wide && *wide >= INT16_MIN && *wide <= INT16_MAX && small != *wide) {
    __builtin_trap();
  }
  return 0;
}
