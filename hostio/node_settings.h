// The settings a run starts from: the command-line switches, the node configuration
// file and the host's drop file, read in that order, once, before the caller's link is
// opened.
//
// Both files are read in bounded pieces (hostio/text_lines.h), so a file of any size,
// or a line of any length, costs no more memory than a short one.
//
// Node configuration (node<arg><suffix>.dat, else ddplus.ctl): text lines of at most 255
// characters, the rest of a longer line ignored. A line that is empty, holds only
// spaces, or has ";" in its first or second column is skipped. Any other line is words
// separated by spaces (the space character only: a tab belongs to the word it is in):
// the keyword, a value and a second value, each upper-cased (a to z only) and cut to 80
// characters, and the text value, everything after the keyword and the spaces behind
// it, less trailing spaces, case kept and cut to 80. Later lines override earlier ones;
// unknown keywords are ignored.
//
// Drop file INFO.<arg>: lines 1 to 11 by position, read once; of each line its first
// 255 characters count, as the game reads text lines. Line 1 (the record number) belongs
// to the player-file loader and is handed on unparsed. A number line skips spaces,
// control characters and whole empty lines before its number, then takes the word at
// the start of the rest of its line (up to the next space or control character).
//
// Numbers in both files and in the switches follow ParseNumber32 and are narrowed to
// the low bits of the field they land in. In the configuration file a value that is no
// number counts as 0; in the drop file it is an error, since going on with a made-up
// time limit or port would be worse than stopping.
//
// The readers are split by what they read: hostio/switches.cc, hostio/node_config.cc
// (with its keywords in hostio/config_keywords.cc), hostio/drop_file.cc, and the
// start-up order in hostio/node_settings.cc (hostio/settings_reading.h lists them).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TextLines;

// DEVICE's text value, read once: empty or "STDIO" (any case) names standard
// input/output, anything else the path of a device.
enum class DeviceKind { kStdio, kPath };
struct DeviceSetting {
  DeviceKind kind = DeviceKind::kStdio;
  std::string path;  // kPath only
  bool operator==(const DeviceSetting&) const = default;
};

// CONSOLE's text value, read once: empty is not set, "NONE" (any case) is no console,
// anything else the path of a terminal.
enum class ConsoleKind { kUnset, kNone, kPath };
struct ConsoleSetting {
  ConsoleKind kind = ConsoleKind::kUnset;
  std::string path;  // kPath only
  bool operator==(const ConsoleSetting&) const = default;
};

// TELNET ON / OFF; without the keyword, telnet when the link is a TCP socket.
enum class TelnetSetting { kAuto, kOn, kOff };

struct NodeSettings {
  // Switches.
  uint8_t NodeNumber = 1;        // /N; shown on the status line, 0 becomes 1
  std::string ConfigSuffix;      // /M, at most 2 characters, upper case
  bool LocalScreenOff = false;   // /V
  bool NetworkDetect = false;    // /W
  // Node configuration.
  bool StatusLineOn = true;      // STATUS; also governs the time limit
  uint8_t StatusFore = 7, StatusBack = 1;
  bool LocalColor = true;        // COLOR / MONO
  uint16_t MaxTime = 999;        // upper bound for MinutesLeft
  bool UseFossil = false, KeepFossil = false;
  std::array<uint16_t, 4> PortBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 4> PortIrq{4, 3, 4, 3};
  uint8_t BbsType = 1;
  // Drop file.
  std::string RecordLine;        // line 1, the player's record number, for LoadPlayer
  uint8_t DisplayMode = 0;       // line 2; 5 means RIP graphics, 3 sets status colours
  int16_t MinutesLeft = 0;       // line 5, capped by MaxTime; may be negative
  int64_t StartClock = 0;        // the monotonic clock (ms), read just before the drop file is opened
  std::string CallerName;        // line 6, upper case, at most 30 characters
  uint8_t ComPort = 0;           // line 9; 0 means local
  int32_t BaudRate = 0;          // line 10; 0 means local, negative leaves the speed as found
  int32_t LockedBaud = 0;        // line 11; when not 0, used instead of BaudRate
  bool LocalMode = false;        // ComPort or BaudRate is 0
  // Keywords of this build.
  DeviceSetting Device;          // DEVICE
  ConsoleSetting Console;        // CONSOLE
  TelnetSetting Telnet = TelnetSetting::kAuto;  // TELNET
  std::string Journal;           // JOURNAL: the journal's socket; ON = /dev/log; empty = none
  int32_t InactivityMinutes = 0; // INACTIVITY; 0 = no idle guard (negative or no number too)
};

// Every argument, the first included: "/M" suffix, "/N" number, "/V", "/W" (any case).
// ReadNodeConfig refuses a /M suffix that the node argument's rule would refuse
// ("Invalid switch: " and the argument), so no switch turns a file name into a path.
void ReadSwitches(const std::vector<std::string>& args, NodeSettings& settings);

// Pure parsers over a file's text, and over its bytes for tests and fuzzing. Each returns
// the error text (without the "ERROR: " prefix) or std::nullopt.
std::optional<std::string> ParseNodeConfig(TextLines& lines, NodeSettings& settings);
std::optional<std::string> ParseNodeConfig(std::string_view bytes, NodeSettings& settings);
// Also derives LocalMode, CallerName, the capped MinutesLeft and NodeNumber 0 -> 1.
// node_arg only names the file in error texts. StartClock is left alone.
std::optional<std::string> ParseDropFile(TextLines& lines, std::string_view node_arg,
                                         NodeSettings& settings);
std::optional<std::string> ParseDropFile(std::string_view bytes, std::string_view node_arg,
                                         NodeSettings& settings);

// The node argument must be one to three characters with no path separator, dot, space
// or control character, so that "node" + arg + ".dat" and "info." + arg stay plain names
// in the game directory. Returns the error text or std::nullopt.
std::optional<std::string> CheckNodeArgument(std::string_view node_arg);

// The file-reading operations (files in the current directory through ResolveName).
// ReadNodeConfig starts from the defaults of every field, runs ReadSwitches, then reads
// the configuration file. A file that cannot be opened gives the error text; a read
// that fails once the file is open ends the program with an error report.
std::optional<std::string> ReadNodeConfig(const std::vector<std::string>& args,
                                          NodeSettings& settings);
std::optional<std::string> ReadDropFile(std::string_view node_arg, NodeSettings& settings);

// Everything in order: the node-argument check, ReadNodeConfig (which runs ReadSwitches), ReadDropFile.
// args[0] is the first command-line argument (the node), not the program name. After an
// error in the node argument or the configuration, Journal is empty: only a run that has
// read its whole configuration knows whether the sysop asked for a journal.
std::optional<std::string> ReadStartupSettings(const std::vector<std::string>& args,
                                               NodeSettings& settings);

// The minutes left at now_ms (the monotonic clock StartClock was read on): MinutesLeft
// less whole minutes since StartClock, plus adjustment_minutes. Counted on the monotonic
// clock, a step of the wall clock neither ends a call early nor gives it time; a now_ms
// before StartClock counts as no time elapsed.
int MinutesRemaining(const NodeSettings& settings, int64_t now_ms, int adjustment_minutes);
