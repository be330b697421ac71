#include "hostio/node_settings.h"

#include <algorithm>

#include "hostio/dos_file.h"
#include "hostio/game_files.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"
#include "hostio/number.h"
#include "hostio/text_lines.h"

namespace {

constexpr size_t kMaxConfigWord = 80;
constexpr size_t kMaxCallerName = 30;
constexpr size_t kMaxConfigSuffix = 2;
constexpr size_t kMaxNodeArgument = 3;

const std::string kInvalidParameter = "Invalid parameter";
constexpr std::string_view kSystemLogSocket = "/dev/log";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A value that is no number counts as 0 in the configuration file and the switches.
int32_t NumberOrZero(std::string_view word) { return ParseNumber32(word).value_or(0); }

// ---- Switches --------------------------------------------------------------------

void ApplySwitch(char letter, const std::string& value, NodeSettings& settings) {
  switch (letter) {
    case 'M': settings.ConfigSuffix = value.substr(0, kMaxConfigSuffix); break;
    case 'N': settings.NodeNumber = static_cast<uint8_t>(NumberOrZero(value)); break;
    case 'V': settings.LocalScreenOff = true; break;
    case 'W': settings.NetworkDetect = true; break;
    default: break;
  }
}

// ---- Node configuration ------------------------------------------------------------

struct ConfigLine {
  std::string keyword;
  std::string value;
  std::string second_value;
  std::string text_value;
};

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
  if ((!line.empty() && line[0] == ';') || (line.size() > 1 && line[1] == ';')) {
    return std::nullopt;
  }
  size_t pos = 0;
  std::string_view keyword = NextWord(line, pos);
  if (keyword.empty()) return std::nullopt;  // empty or only spaces
  ConfigLine out;
  out.keyword = ConfigWord(keyword);
  size_t after_keyword = pos;
  out.value = ConfigWord(NextWord(line, pos));
  out.second_value = ConfigWord(NextWord(line, pos));
  std::string_view text = line.substr(after_keyword);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  size_t last = text.find_last_not_of(' ');
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  out.text_value = std::string(text.substr(0, kMaxConfigWord));
  return out;
}

struct BbsTypeWord {
  std::string_view word;
  uint8_t number;
};

// No word gives type 2.
constexpr BbsTypeWord kBbsTypes[] = {
    {"LOCAL", 1},     {"QUICK", 3},     {"PCB12", 4},  {"WWIV", 5},      {"PCB15", 6},
    {"RBBS", 7},      {"PHOENIX", 8},   {"CALLINFO", 9}, {"PCB14", 10},  {"WC30", 11},
    {"DOORSYS", 11},  {"SPITFIRE", 12}, {"2AM", 13},   {"TRIBBS", 14},
};

// Applies one keyword line; false when its value is an invalid parameter.
using ApplyKeyword = bool (*)(const ConfigLine& line, NodeSettings& settings);

struct KeywordRule {
  std::string_view keyword;
  ApplyKeyword apply;
};

bool Accept(const ConfigLine&, NodeSettings&) { return true; }

bool ApplyBbsType(const ConfigLine& line, NodeSettings& settings) {
  for (const BbsTypeWord& type : kBbsTypes) {
    if (line.value == type.word) {
      settings.BbsType = type.number;
      return true;
    }
  }
  return false;
}

// STATUS and TELNET: "ON" or "OFF", any other value or none an invalid parameter.
std::optional<bool> OnOff(const ConfigLine& line) {
  if (line.value == "ON") return true;
  if (line.value == "OFF") return false;
  return std::nullopt;
}

bool ApplyStatus(const ConfigLine& line, NodeSettings& settings) {
  std::optional<bool> on = OnOff(line);
  if (on) settings.StatusLineOn = *on;
  return on.has_value();
}

bool ApplyTelnet(const ConfigLine& line, NodeSettings& settings) {
  std::optional<bool> on = OnOff(line);
  if (on) settings.Telnet = *on ? TelnetSetting::kOn : TelnetSetting::kOff;
  return on.has_value();
}

// DEVICE and CONSOLE take the whole text value; their words are told apart here, once.
bool ApplyDevice(const ConfigLine& line, NodeSettings& settings) {
  const std::string& text = line.text_value;
  bool stdio = text.empty() || UpperCase(text) == "STDIO";
  settings.Device = stdio ? DeviceSetting{} : DeviceSetting{DeviceKind::kPath, text};
  return true;
}

bool ApplyConsole(const ConfigLine& line, NodeSettings& settings) {
  const std::string& text = line.text_value;
  if (text.empty()) {
    settings.Console = ConsoleSetting{};
  } else if (UpperCase(text) == "NONE") {
    settings.Console = ConsoleSetting{ConsoleKind::kNone, {}};
  } else {
    settings.Console = ConsoleSetting{ConsoleKind::kPath, text};
  }
  return true;
}

// The base address is written in hexadecimal without a prefix; "$" makes it so for
// the number grammar, which also means "0x2F8" or "$2F8" count as no number.
template <size_t Port>
bool ApplyPort(const ConfigLine& line, NodeSettings& settings) {
  settings.PortBase[Port] = static_cast<uint16_t>(NumberOrZero("$" + line.value));
  settings.PortIrq[Port] = static_cast<uint8_t>(NumberOrZero(line.second_value));
  return true;
}

constexpr KeywordRule kKeywords[] = {
    {"SYSOPFIRST", Accept},
    {"SYSOPLAST", Accept},
    {"BBSNAME", Accept},
    {"BBSTYPE", ApplyBbsType},
    {"STATUS", ApplyStatus},
    {"FOSSIL",
     [](const ConfigLine&, NodeSettings& s) {
       s.UseFossil = true;
       return true;
     }},
    {"XFOSSIL",
     [](const ConfigLine&, NodeSettings& s) {
       s.UseFossil = true;
       s.KeepFossil = true;
       return true;
     }},
    {"LOCKBAUD", Accept},  // drop file line 11 always decides
    {"PORT1", ApplyPort<0>},
    {"PORT2", ApplyPort<1>},
    {"PORT3", ApplyPort<2>},
    {"PORT4", ApplyPort<3>},
    {"STATFORE",
     [](const ConfigLine& l, NodeSettings& s) {
       s.StatusFore = static_cast<uint8_t>(NumberOrZero(l.value));
       return true;
     }},
    {"STATBACK",
     [](const ConfigLine& l, NodeSettings& s) {
       s.StatusBack = static_cast<uint8_t>(NumberOrZero(l.value));
       return true;
     }},
    {"MAXTIME",
     [](const ConfigLine& l, NodeSettings& s) {
       s.MaxTime = static_cast<uint16_t>(NumberOrZero(l.value));
       return true;
     }},
    {"COLOR",
     [](const ConfigLine&, NodeSettings& s) {
       s.LocalColor = true;
       return true;
     }},
    {"MONO",
     [](const ConfigLine&, NodeSettings& s) {
       s.LocalColor = false;
       return true;
     }},
    {"COLOR1", Accept},
    {"COMPORT", Accept},  // drop file line 9 always decides
    {"PAUSECODE", Accept},
    {"DEVICE", ApplyDevice},
    {"CONSOLE", ApplyConsole},
    {"TELNET", ApplyTelnet},
    // ON names the system's log socket; OFF, or no value, keeps no journal.
    {"JOURNAL",
     [](const ConfigLine& l, NodeSettings& s) {
       if (l.value == "ON") {
         s.Journal = kSystemLogSocket;
       } else if (l.value == "OFF") {
         s.Journal.clear();
       } else {
         s.Journal = l.text_value;
       }
       return true;
     }},
    // The game has no time-out for a caller who types nothing: any value that is not a
    // positive number of minutes leaves it so.
    {"INACTIVITY",
     [](const ConfigLine& l, NodeSettings& s) {
       s.InactivityMinutes = std::max(0, NumberOrZero(l.value));
       return true;
     }},
};

// ---- Drop file ---------------------------------------------------------------------

// The drop file read by position, counting the file's own lines for error texts.
struct DropFileCursor {
  TextLines& text;
  int line = 1;
};

std::string ReadTextLine(DropFileCursor& in) {
  std::string line = in.text.ReadLine(kMaxTextLength);
  ++in.line;
  return line;
}

enum class NumberRead { kNumber, kEndOfFile, kNotANumber };

NumberRead ReadNumberLine(DropFileCursor& in, int32_t& value) {
  value = 0;
  for (int c = in.text.Peek(); c >= 0 && (c == ' ' || IsControl(c)); c = in.text.Peek()) {
    in.text.Get();
    if (c == '\n' || (c == '\r' && in.text.Peek() != '\n')) ++in.line;
  }
  if (in.text.AtEnd()) return NumberRead::kEndOfFile;
  std::string rest = in.text.ReadLine(kMaxTextLength);
  size_t word_end = 0;
  while (word_end < rest.size() && rest[word_end] != ' ' &&
         !IsControl(static_cast<unsigned char>(rest[word_end]))) {
    ++word_end;
  }
  std::optional<int32_t> number = ParseNumber32(std::string_view(rest).substr(0, word_end));
  if (!number) return NumberRead::kNotANumber;  // in.line still names this line
  value = *number;
  ++in.line;
  return NumberRead::kNumber;
}

enum class LineKind { kText, kNumber };
using StoreNumber = void (*)(NodeSettings& settings, int32_t value);
using StoreText = void (*)(NodeSettings& settings, const std::string& text);

struct DropFileLine {
  LineKind kind;
  StoreNumber number = nullptr;
  StoreText text = nullptr;  // a text line without one is read and passed over
};

// Lines 1 to 11; nothing after them is read.
constexpr DropFileLine kDropFileLines[] = {
    // The record number, handed on whole to the player-file loader.
    {LineKind::kText, nullptr, [](NodeSettings& s, const std::string& t) { s.RecordLine = t; }},
    {LineKind::kNumber,
     [](NodeSettings& s, int32_t v) { s.DisplayMode = static_cast<uint8_t>(v); }},
    {LineKind::kText},
    {LineKind::kText},
    {LineKind::kNumber,
     [](NodeSettings& s, int32_t v) { s.MinutesLeft = static_cast<int16_t>(v); }},
    {LineKind::kText, nullptr, [](NodeSettings& s, const std::string& t) { s.CallerName = t; }},
    {LineKind::kText},
    {LineKind::kText},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.ComPort = static_cast<uint8_t>(v); }},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.BaudRate = v; }},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.LockedBaud = v; }},
};

void DeriveFromDropFile(NodeSettings& settings) {
  settings.LocalMode = settings.ComPort == 0 || settings.BaudRate == 0;
  settings.CallerName = UpperCase(settings.CallerName).substr(0, kMaxCallerName);
  if (settings.NodeNumber == 0) settings.NodeNumber = 1;
  // A signed minute count against an unsigned limit: a MaxTime above 32767 caps nothing,
  // and a negative MinutesLeft is never raised to it.
  if (int{settings.MinutesLeft} > int{settings.MaxTime}) {
    settings.MinutesLeft = static_cast<int16_t>(settings.MaxTime);
  }
}

}  // namespace

void ReadSwitches(const std::vector<std::string>& args, NodeSettings& settings) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/') continue;
    std::string upper = UpperCase(arg);
    ApplySwitch(upper[1], upper.substr(2), settings);
  }
}

std::optional<std::string> ParseNodeConfig(TextLines& lines, NodeSettings& settings) {
  while (!lines.AtEnd()) {
    std::string line = lines.ReadLine(kMaxTextLength);
    std::optional<ConfigLine> config_line = SplitConfigLine(line);
    if (!config_line) continue;
    for (const KeywordRule& rule : kKeywords) {
      if (config_line->keyword != rule.keyword) continue;
      if (!rule.apply(*config_line, settings)) return kInvalidParameter;
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ParseNodeConfig(std::string_view bytes, NodeSettings& settings) {
  TextLines lines(bytes);
  return ParseNodeConfig(lines, settings);
}

std::optional<std::string> ParseDropFile(TextLines& lines, std::string_view node_arg,
                                         NodeSettings& settings) {
  DropFileCursor in{lines};
  for (const DropFileLine& line : kDropFileLines) {
    if (line.kind == LineKind::kText) {
      std::string text = ReadTextLine(in);
      if (line.text) line.text(settings, text);
      continue;
    }
    int32_t value;
    if (ReadNumberLine(in, value) == NumberRead::kNotANumber) {
      return "Invalid number on line " + std::to_string(in.line) + " of INFO." +
             std::string(node_arg);
    }
    line.number(settings, value);
  }
  DeriveFromDropFile(settings);
  return std::nullopt;
}

std::optional<std::string> ParseDropFile(std::string_view bytes, std::string_view node_arg,
                                         NodeSettings& settings) {
  TextLines lines(bytes);
  return ParseDropFile(lines, node_arg, settings);
}

namespace {

// Text that goes into a file name must keep it a plain name in the game directory.
bool IsPlainNamePart(std::string_view text) {
  for (char c : text) {
    if (c == '/' || c == '\\' || c == '.' || c == ' ' || IsControl(c)) return false;
  }
  return true;
}

// The /M suffix goes into the configuration file's name as the node argument does.
std::optional<std::string> CheckSwitches(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/' || (arg[1] != 'M' && arg[1] != 'm')) continue;
    if (!IsPlainNamePart(std::string_view(arg).substr(2, kMaxConfigSuffix))) {
      return "Invalid switch: " + arg;
    }
  }
  return std::nullopt;
}

// The file's text, taken in pieces as the parser asks for it.
TextLines::Source PiecesOf(DosFile& file) {
  return [&file](char* data, size_t size) { return file.Read(data, size); };
}

std::optional<DosFile> OpenNodeConfig(const std::string& name) {
  if (std::optional<DosFile> file = DosFile::OpenIfReadable(name)) return file;
  return DosFile::OpenIfReadable(kSharedNodeConfigName);
}

}  // namespace

std::optional<std::string> CheckNodeArgument(std::string_view node_arg) {
  if (!node_arg.empty() && node_arg.size() <= kMaxNodeArgument && IsPlainNamePart(node_arg)) {
    return std::nullopt;
  }
  return "Invalid node number: " + std::string(node_arg);
}

std::optional<std::string> ReadNodeConfig(const std::vector<std::string>& args,
                                          NodeSettings& settings) {
  settings = NodeSettings{};
  if (std::optional<std::string> error = CheckSwitches(args)) return error;
  ReadSwitches(args, settings);
  std::string node_arg = args.empty() ? std::string() : args[0];
  std::string name = NodeConfigName(node_arg, settings.ConfigSuffix);
  std::optional<DosFile> file = OpenNodeConfig(name);
  if (!file) return "Configuration file, " + name + ", is missing!";
  TextLines lines(PiecesOf(*file));
  std::optional<std::string> error = ParseNodeConfig(lines, settings);
  file->Close();
  return error;
}

std::optional<std::string> ReadDropFile(std::string_view node_arg, NodeSettings& settings) {
  settings.StartClock = MonotonicClockMs();
  std::optional<DosFile> file = DosFile::OpenIfReadable(DropFileName(node_arg));
  if (!file) return "Error in opening \"INFO." + std::string(node_arg) + "\"";
  TextLines lines(PiecesOf(*file));
  std::optional<std::string> error = ParseDropFile(lines, node_arg, settings);
  file->Close();
  return error;
}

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

int MinutesRemaining(const NodeSettings& settings, int64_t now_ms, int adjustment_minutes) {
  int64_t elapsed_minutes = now_ms > settings.StartClock ? (now_ms - settings.StartClock) / 60000 : 0;
  int64_t left = int64_t{settings.MinutesLeft} - elapsed_minutes + adjustment_minutes;
  return static_cast<int>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}
