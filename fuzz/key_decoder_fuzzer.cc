// Any bytes, at times taken from the input, into the key decoder; afterwards an F1 must
// still be recognised.
#include <cstdlib>
#include <vector>

#include "door/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder d;
  d.lf_is_enter = size > 0 && (data[0] & 1);
  std::vector<LocalKey> keys;
  long long now = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) now += 60;  // a pause between bytes
    DecodeKeyByte(d, data[i], now, keys);
    if (DecodeKeyWaitMs(d, now) > kLoneEscapeMs) std::abort();
  }
  DecodeKeyTimeout(d, now + kLoneEscapeMs, keys);
  keys.clear();
  for (uint8_t b : {uint8_t{0x1B}, uint8_t{'O'}, uint8_t{'P'}}) DecodeKeyByte(d, b, now + 1000, keys);
  if (keys.size() != 1 || keys[0].kind != LocalKeyKind::kF1) std::abort();
  return 0;
}
