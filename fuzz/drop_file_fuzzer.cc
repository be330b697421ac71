// The drop-file parser on arbitrary bytes: no crash, and what it derives holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostio/node_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NodeSettings settings;
  settings.MaxTime = size > 0 ? data[0] : 999;  // vary the cap too
  if (ParseDropFile(std::string_view(reinterpret_cast<const char*>(data), size), "2", settings)) {
    return 0;
  }
  bool local = settings.ComPort == 0 || settings.BaudRate == 0;
  if (settings.CallerName.size() > 30 || settings.LocalMode != local ||
      settings.NodeNumber == 0 || int{settings.MinutesLeft} > int{settings.MaxTime}) {
    __builtin_trap();
  }
  return 0;
}
