// The command-line switches (/M suffix, /N number, /V, /W, any case, in any argument)
// and the checks that keep the node argument and the /M suffix plain names in the game
// directory.
#include "hostio/names.h"
#include "hostio/node_settings.h"
#include "hostio/settings_reading.h"

using settings_reading::IsControl;
using settings_reading::kMaxConfigSuffix;
using settings_reading::NumberOrZero;

namespace {

constexpr size_t kMaxNodeArgument = 3;

void ApplySwitch(char letter, const std::string& value, NodeSettings& settings) {
  switch (letter) {
    case 'M': settings.ConfigSuffix = value.substr(0, kMaxConfigSuffix); break;
    case 'N': settings.NodeNumber = static_cast<uint8_t>(NumberOrZero(value)); break;
    case 'V': settings.LocalScreenOff = true; break;
    case 'W': settings.NetworkDetect = true; break;
    default: break;
  }
}

// Text that goes into a file name must keep it a plain name in the game directory.
bool IsPlainNamePart(std::string_view text) {
  for (char c : text) {
    if (c == '/' || c == '\\' || c == '.' || c == ' ' || IsControl(c)) return false;
  }
  return true;
}

}  // namespace

void ReadSwitches(const std::vector<std::string>& args, NodeSettings& settings) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/') continue;
    std::string upper = UpperCase(arg);
    ApplySwitch(upper[1], upper.substr(2), settings);
  }
}

std::optional<std::string> settings_reading::CheckSwitches(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/' || (arg[1] != 'M' && arg[1] != 'm')) continue;
    if (!IsPlainNamePart(std::string_view(arg).substr(2, kMaxConfigSuffix))) {
      return "Invalid switch: " + arg;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckNodeArgument(std::string_view node_arg) {
  if (!node_arg.empty() && node_arg.size() <= kMaxNodeArgument && IsPlainNamePart(node_arg)) {
    return std::nullopt;
  }
  return "Invalid node number: " + std::string(node_arg);
}
