// The node configuration's keywords: one table, keyword to Apply function, and the
// Apply functions, each setting its fields from the line's words (hostio/node_settings.h
// says how a line is split). The first rule whose keyword matches is the line's; an
// unknown keyword is ignored.
#include <algorithm>

#include "hostio/names.h"
#include "hostio/node_settings.h"
#include "hostio/settings_reading.h"

using settings_reading::ConfigLine;
using settings_reading::NumberOrZero;

namespace {

constexpr std::string_view kSystemLogSocket = "/dev/log";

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

bool ApplyFossil(const ConfigLine&, NodeSettings& settings) {
  settings.UseFossil = true;
  return true;
}

bool ApplyXFossil(const ConfigLine&, NodeSettings& settings) {
  settings.UseFossil = true;
  settings.KeepFossil = true;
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

bool ApplyStatFore(const ConfigLine& line, NodeSettings& settings) {
  settings.StatusFore = static_cast<uint8_t>(NumberOrZero(line.value));
  return true;
}

bool ApplyStatBack(const ConfigLine& line, NodeSettings& settings) {
  settings.StatusBack = static_cast<uint8_t>(NumberOrZero(line.value));
  return true;
}

bool ApplyMaxTime(const ConfigLine& line, NodeSettings& settings) {
  settings.MaxTime = static_cast<uint16_t>(NumberOrZero(line.value));
  return true;
}

bool ApplyColor(const ConfigLine&, NodeSettings& settings) {
  settings.LocalColor = true;
  return true;
}

bool ApplyMono(const ConfigLine&, NodeSettings& settings) {
  settings.LocalColor = false;
  return true;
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

// ON names the system's log socket; OFF, or no value, keeps no journal.
bool ApplyJournal(const ConfigLine& line, NodeSettings& settings) {
  if (line.value == "ON") {
    settings.Journal = kSystemLogSocket;
  } else if (line.value == "OFF") {
    settings.Journal.clear();
  } else {
    settings.Journal = line.text_value;
  }
  return true;
}

// The game has no time-out for a caller who types nothing: any value that is not a
// positive number of minutes leaves it so.
bool ApplyInactivity(const ConfigLine& line, NodeSettings& settings) {
  settings.InactivityMinutes = std::max(0, NumberOrZero(line.value));
  return true;
}

constexpr KeywordRule kKeywords[] = {
    {"SYSOPFIRST", Accept},
    {"SYSOPLAST", Accept},
    {"BBSNAME", Accept},
    {"BBSTYPE", ApplyBbsType},
    {"STATUS", ApplyStatus},
    {"FOSSIL", ApplyFossil},
    {"XFOSSIL", ApplyXFossil},
    {"LOCKBAUD", Accept},  // drop file line 11 always decides
    {"PORT1", ApplyPort<0>},
    {"PORT2", ApplyPort<1>},
    {"PORT3", ApplyPort<2>},
    {"PORT4", ApplyPort<3>},
    {"STATFORE", ApplyStatFore},
    {"STATBACK", ApplyStatBack},
    {"MAXTIME", ApplyMaxTime},
    {"COLOR", ApplyColor},
    {"MONO", ApplyMono},
    {"COLOR1", Accept},
    {"COMPORT", Accept},  // drop file line 9 always decides
    {"PAUSECODE", Accept},
    {"DEVICE", ApplyDevice},
    {"CONSOLE", ApplyConsole},
    {"TELNET", ApplyTelnet},
    {"JOURNAL", ApplyJournal},
    {"INACTIVITY", ApplyInactivity},
};

}  // namespace

bool settings_reading::ApplyConfigLine(const ConfigLine& line, NodeSettings& settings) {
  for (const KeywordRule& rule : kKeywords) {
    if (line.keyword == rule.keyword) return rule.apply(line, settings);
  }
  return true;
}
