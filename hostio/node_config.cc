// The node configuration file (node<arg><suffix>.dat, else ddplus.ctl): its lines split
// into the keyword and its values, each line applied in turn (config_keywords.cc), and
// the file found and read after the switches.
#include <algorithm>

#include "hostio/dos_file.h"
#include "hostio/game_files.h"
#include "hostio/names.h"
#include "hostio/node_settings.h"
#include "hostio/settings_reading.h"
#include "hostio/text_lines.h"

using settings_reading::ConfigLine;

namespace {

constexpr size_t kMaxConfigWord = 80;

const std::string kInvalidParameter = "Invalid parameter";

// Leaves pos just behind the word, so successive calls walk along the line; with no word left the
// result is empty.
std::string_view NextWord(std::string_view line, size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

std::string ConfigWord(std::string_view word) {
  return UpperCase(word.substr(0, kMaxConfigWord));
}

// Splits a line already cut to its 255 characters; nullopt for a line to skip.
std::optional<ConfigLine> SplitConfigLine(std::string_view line) {
  // The second column counts whatever stands in the first, so "A;B" is skipped just like " ;B".
  if ((!line.empty() && line[0] == ';') || (line.size() > 1 && line[1] == ';')) {
    return std::nullopt;
  }
  size_t pos = 0;
  std::string_view keyword = NextWord(line, pos);
  if (keyword.empty()) return std::nullopt;  // empty or only spaces
  ConfigLine out;
  out.keyword = ConfigWord(keyword);
  // Remembered before the values are taken, because the text value covers the same stretch again.
  // "DEVICE  /dev/x y " gives the value "/DEV/X", the second value "Y" and the text value "/dev/x
  // y".
  size_t after_keyword = pos;
  out.value = ConfigWord(NextWord(line, pos));
  out.second_value = ConfigWord(NextWord(line, pos));
  std::string_view text = line.substr(after_keyword);
  // With nothing but spaces left the search returns npos; min turns that into the full length, so
  // the view becomes empty instead of being cut past its end.
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  size_t last = text.find_last_not_of(' ');
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  out.text_value = std::string(text.substr(0, kMaxConfigWord));
  return out;
}

std::optional<DosFile> OpenNodeConfig(const std::string& name) {
  if (std::optional<DosFile> file = DosFile::OpenIfReadable(name)) return file;
  return DosFile::OpenIfReadable(kSharedNodeConfigName);
}

}  // namespace

std::optional<std::string> ParseNodeConfig(TextLines& lines, NodeSettings& settings) {
  while (!lines.AtEnd()) {
    std::string line = lines.ReadLine(kMaxTextLength);
    std::optional<ConfigLine> config_line = SplitConfigLine(line);
    if (!config_line) continue;
    // Stops at the first refused line; what earlier lines stored in settings stays there for the
    // caller to deal with.
    if (!settings_reading::ApplyConfigLine(*config_line, settings)) return kInvalidParameter;
  }
  return std::nullopt;
}

std::optional<std::string> ParseNodeConfig(std::string_view bytes, NodeSettings& settings) {
  TextLines lines(bytes);
  return ParseNodeConfig(lines, settings);
}

std::optional<std::string> ReadNodeConfig(const std::vector<std::string>& args,
                                          NodeSettings& settings) {
  settings = NodeSettings{};
  if (std::optional<std::string> error = settings_reading::CheckSwitches(args)) return error;
  // Must run before the name is built, since /M supplies ConfigSuffix.
  ReadSwitches(args, settings);
  std::string node_arg = args.empty() ? std::string() : args[0];
  std::string name = NodeConfigName(node_arg, settings.ConfigSuffix);
  std::optional<DosFile> file = OpenNodeConfig(name);
  // Reached only when the shared file could not be opened either, though the message names just
  // the node's own file.
  if (!file) return "Configuration file, " + name + ", is missing!";
  // The source refers to the file rather than owning it, so the file has to stay open and in place
  // until parsing is done.
  TextLines lines(settings_reading::PiecesOf(*file));
  std::optional<std::string> error = ParseNodeConfig(lines, settings);
  file->Close();
  return error;
}
