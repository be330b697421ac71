// The start-up settings read in order (the node argument's check, the switches and the
// node configuration, the drop file), and the helpers the readers of each share. The
// readers themselves are in switches.cc, node_config.cc, config_keywords.cc and
// drop_file.cc (hostio/settings_reading.h).
#include "hostio/node_settings.h"

#include "hostio/dos_file.h"
#include "hostio/number.h"
#include "hostio/settings_reading.h"

namespace settings_reading {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int32_t NumberOrZero(std::string_view word) { return ParseNumber32(word).value_or(0); }

TextLines::Source PiecesOf(DosFile& file) {
  return [&file](char* data, size_t size) { return file.Read(data, size); };
}

}  // namespace settings_reading

std::optional<std::string> ReadStartupSettings(const std::vector<std::string>& args,
                                               NodeSettings& settings) {
  std::string_view node_arg = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (std::optional<std::string> error = CheckNodeArgument(node_arg)) return error;
  if (std::optional<std::string> error = ReadNodeConfig(args, settings)) {
    settings.Journal.clear();  // a keyword before the faulty line is no setting either
    return error;
  }
  return ReadDropFile(node_arg, settings);
}
