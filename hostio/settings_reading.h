// What the readers of a run's settings share (inside hostio/ only; everything else sees
// hostio/node_settings.h). The readers are split by what they read, one file each:
//
//   switches.cc         the switches (/M /N /V /W) and the node argument's check
//   node_config.cc      the node configuration file: its lines split into words, read
//                       and parsed
//   config_keywords.cc  the node configuration's keyword table and each keyword's
//                       Apply function
//   drop_file.cc        the drop file read by position, the values derived from it,
//                       and the minutes left
//   node_settings.cc    the helpers below, and everything read in order at start-up
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostio/text_lines.h"

class DosFile;
struct NodeSettings;

namespace settings_reading {

inline constexpr size_t kMaxConfigSuffix = 2;

bool IsControl(unsigned char c);

// A value that is no number counts as 0 in the configuration file and the switches.
int32_t NumberOrZero(std::string_view word);

// The file's text, taken in pieces as the parser asks for it.
TextLines::Source PiecesOf(DosFile& file);

// The /M suffix goes into the configuration file's name as the node argument does:
// "Invalid switch: " and the argument for one that would not stay a plain name.
std::optional<std::string> CheckSwitches(const std::vector<std::string>& args);

// One line of the node configuration, split into its words (see hostio/node_settings.h).
struct ConfigLine {
  std::string keyword;
  std::string value;
  std::string second_value;
  std::string text_value;
};

// Applies one line by its keyword; an unknown keyword is ignored. False when the value
// is an invalid parameter.
bool ApplyConfigLine(const ConfigLine& line, NodeSettings& settings);

}  // namespace settings_reading
