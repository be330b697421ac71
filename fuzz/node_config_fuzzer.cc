// The node configuration parser on arbitrary bytes: no crash, and the word cuts hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostio/node_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NodeSettings settings;
  ParseNodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), settings);
  if (settings.Device.path.size() > 80 || settings.Console.path.size() > 80) __builtin_trap();
  return 0;
}
