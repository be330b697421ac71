/*
 * Pins down how a node's settings are built from configuration text, command-line switches and the
 * drop file, and how the remaining minutes are counted. Tables drive the parsers: a row gives the
 * input and a change to make to an expected NodeSettings, and Describe turns both sides into text
 * for one comparison. The parser tests work on strings in memory, while the StartupFiles fixture
 * moves into a scratch directory because the Read functions look files up by relative name.
 * Configuration and switches come before the drop file, whose parse applies the MAXTIME cap and
 * turns node number 0 into 1.
 */
#include "hostio/node_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "hostio/monotonic_clock.h"
#include "tests/support/process.h"
#include "tests/support/nonregular_files.h"

namespace {

const char* DeviceWord(DeviceKind kind) { return kind == DeviceKind::kStdio ? "STDIO" : "path"; }

const char* ConsoleWord(ConsoleKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added; the "?" below is reached only by a value outside the list.
  switch (kind) {
    case ConsoleKind::kUnset: return "unset";
    case ConsoleKind::kNone: return "NONE";
    case ConsoleKind::kPath: return "path";
  }
  return "?";
}

const char* TelnetWord(TelnetSetting telnet) {
  switch (telnet) {
    case TelnetSetting::kAuto: return "auto";
    case TelnetSetting::kOn: return "ON";
    case TelnetSetting::kOff: return "OFF";
  }
  return "?";
}

// Every field, so that a row's expectation fails on anything it did not mean to change.
std::string Describe(const NodeSettings& s) {
  std::ostringstream out;
  // int{} makes byte-sized fields print as numbers, since a stream would write a uint8_t as a
  // character. A field added to NodeSettings is compared by the tables only once it is printed
  // here.
  out << "NodeNumber=" << int{s.NodeNumber} << " ConfigSuffix=" << s.ConfigSuffix
      << " LocalScreenOff=" << s.LocalScreenOff << " NetworkDetect=" << s.NetworkDetect
      << " StatusLineOn=" << s.StatusLineOn << " StatusFore=" << int{s.StatusFore}
      << " StatusBack=" << int{s.StatusBack} << " LocalColor=" << s.LocalColor
      << " MaxTime=" << s.MaxTime << " UseFossil=" << s.UseFossil
      << " KeepFossil=" << s.KeepFossil << " PortBase=" << std::hex;
  for (uint16_t base : s.PortBase) out << base << ",";
  // std::hex stays in force on a stream until it is changed, so without std::dec the interrupt
  // lines and the numbers after them would come out in hexadecimal.
  out << std::dec << " PortIrq=";
  for (uint8_t irq : s.PortIrq) out << int{irq} << ",";
  // Text fields stand in brackets so that an empty value or a stray trailing space shows in a
  // failed comparison.
  out << " BbsType=" << int{s.BbsType} << " DisplayMode=" << int{s.DisplayMode}
      << " MinutesLeft=" << s.MinutesLeft << " StartClock=" << s.StartClock
      << " CallerName=[" << s.CallerName << "] ComPort=" << int{s.ComPort}
      << " BaudRate=" << s.BaudRate << " LockedBaud=" << s.LockedBaud
      << " LocalMode=" << s.LocalMode << " Device=" << DeviceWord(s.Device.kind) << "["
      << s.Device.path << "] Console=" << ConsoleWord(s.Console.kind) << "[" << s.Console.path
      << "] Telnet=" << TelnetWord(s.Telnet)
      << " Journal=[" << s.Journal << "]"
      << " InactivityMinutes=" << s.InactivityMinutes;
  return out.str();
}

using Change = void (*)(NodeSettings&);
// Expects the defaults as they are. In rows that expect an error it only fills the place before
// the error text.
void NoChange(NodeSettings&) {}

// ---- Node configuration: line and word rules --------------------------------------

struct ConfigCase {
  const char* id;
  std::string bytes;
  Change expect = NoChange;  // applied to the defaults
  // Null means the text must be accepted. When set, the message must match exactly and the row's
  // expect function is not run.
  const char* error = nullptr;
};

// Each row parses into fresh settings, so no row depends on an earlier one. The checks are EXPECT,
// not ASSERT, so a failing row is reported by its id and the rest still run.
void RunConfigCases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    NodeSettings actual;
    std::optional<std::string> error = ParseNodeConfig(c.bytes, actual);
    // A failed parse may leave settings partly filled, and these rows make no claim about them.
    if (c.error) {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.id;
      continue;
    }
    NodeSettings expected;
    c.expect(expected);
    EXPECT_EQ(error, std::nullopt) << c.id;
    EXPECT_EQ(Describe(actual), Describe(expected)) << c.id;
  }
}

// Only spaces part words. "STATUS<tab>OFF" is therefore one unknown word and is ignored, while
// "OFF<tab>" is a value of STATUS that is neither ON nor OFF and so an error.
TEST(NodeConfig, LineAndWordRules) {
  // Puts the keyword right at the 255-character limit. After 250 spaces MONO fills columns 251 to
  // 254 and is read; with two more spaces it starts at 253, the cut leaves "MON", and that is an
  // unknown keyword. In the MAXTIME row 245 spaces put the value at column 254, so of 12345 only
  // 12 remains. The 80-character limit on a value works alike: 76 zeros leave room for 1234, and
  // "/dev/" for 75 letters.
  const std::string pad250(250, ' ');
  RunConfigCases({
      {"empty file", ""},
      {"only spaces and empty lines", "   \r\n\r\n \n"},
      {"comment in column 1", ";STATUS maybe\r\n", NoChange},
      {"comment in column 2", " ;STATUS maybe\r\n", NoChange},
      {"letter then ; skips the whole line", "M; MONO STATUS maybe\r\n", NoChange},
      {"leading spaces before the keyword", "   MONO\r\n",
       [](NodeSettings& s) { s.LocalColor = false; }},
      {"several spaces between words", "PORT2    2f8     7   \r\n",
       [](NodeSettings& s) {
         // PORT2 is element 1, as port keywords count from 1. The base is hexadecimal without any
         // prefix, in either case of letters.
         s.PortBase[1] = 0x2F8;
         s.PortIrq[1] = 7;
       }},
      {"tab between words makes one word", "STATUS\tOFF\r\n", NoChange},
      {"tab inside a value stays in it", "STATUS OFF\t\r\n", NoChange, "Invalid parameter"},
      {"keyword in lower case", "status off\r\n",
       [](NodeSettings& s) { s.StatusLineOn = false; }},
      {"lone CR, lone LF and CR LF end lines", "MONO\rSTATUS OFF\nMAXTIME 5\r\nFOSSIL",
       [](NodeSettings& s) {
         // Four settings change because each kind of line end parts two keywords, and the last
         // line needs no line end at all. A missed end would join two lines and lose a setting.
         s.LocalColor = false;
         s.StatusLineOn = false;
         s.MaxTime = 5;
         s.UseFossil = true;
       }},
      {"Ctrl-Z ends the text", "MONO\r\n\x1aSTATUS OFF\r\n",
       [](NodeSettings& s) { s.LocalColor = false; }},
      {"later line overrides earlier", "MONO\r\nMAXTIME 5\r\nCOLOR\r\nMAXTIME 7\r\n",
       [](NodeSettings& s) { s.MaxTime = 7; }},
      {"unknown keywords are ignored", "FROBNICATE 7\r\nSTATUSX OFF\r\nXMONO\r\n"},
      {"line of 254 characters is read whole", pad250 + "MONO\r\n",
       [](NodeSettings& s) { s.LocalColor = false; }},
      {"line cut at 255 characters", pad250 + "  MONO\r\n", NoChange},
      {"value cut by the 255 limit", std::string(245, ' ') + "MAXTIME 12345\r\n",
       [](NodeSettings& s) { s.MaxTime = 12; }},
      {"value cut to 80 characters", "MAXTIME " + std::string(76, '0') + "12345678\r\n",
       [](NodeSettings& s) { s.MaxTime = 1234; }},
      {"text value: spaces behind the keyword and trailing spaces go",
       "DEVICE    /dev/ttyS1   \r\n", [](NodeSettings& s) { s.Device = {DeviceKind::kPath, "/dev/ttyS1"}; }},
      {"text value keeps case and inner spaces", "console /dev/My Term  x\r\n",
       [](NodeSettings& s) { s.Console = {ConsoleKind::kPath, "/dev/My Term  x"}; }},
      {"text value cut to 80 characters", "DEVICE /dev/" + std::string(100, 'a') + "\r\n",
       [](NodeSettings& s) { s.Device = {DeviceKind::kPath, "/dev/" + std::string(75, 'a')}; }},
      {"text value of a keyword alone is empty", "DEVICE x\r\nDEVICE   \r\n",
       [](NodeSettings& s) { s.Device = {}; }},
  });
}

// Several rows first move a setting away from its default and then expect the default back, which
// proves that the second line took effect and was not just ignored. Numbers are cut to the width
// of their field: MAXTIME 70000 gives 70000 - 65536 = 4464 and -1 gives 65535, whereas text that
// is no number gives 0 and no error. For INACTIVITY, zero, negative numbers and text that is no
// number all mean off.
TEST(NodeConfig, Keywords) {
  RunConfigCases({
      {"accepted and ignored",
       "SYSOPFIRST Seth\r\nSYSOPLAST Able\r\nBBSNAME The Dark Cloak\r\nCOLOR1\r\n"
       "PAUSECODE @MORE@\r\nLOCKBAUD 19200\r\nCOMPORT 2\r\n"},
      {"STATUS on", "STATUS OFF\r\nSTATUS on\r\n"},
      {"STATUS Off", "STATUS Off\r\n", [](NodeSettings& s) { s.StatusLineOn = false; }},
      {"STATUS ON with more words", "STATUS OFF\r\nSTATUS ON please\r\n"},
      {"STATUS without a value", "STATUS\r\n", NoChange, "Invalid parameter"},
      {"STATUS YES", "STATUS YES\r\n", NoChange, "Invalid parameter"},
      {"TELNET on", "TELNET on\r\n", [](NodeSettings& s) { s.Telnet = TelnetSetting::kOn; }},
      {"TELNET Off, a later line wins", "TELNET ON\r\nTELNET Off\r\n",
       [](NodeSettings& s) { s.Telnet = TelnetSetting::kOff; }},
      {"TELNET without a value", "TELNET\r\n", NoChange, "Invalid parameter"},
      {"TELNET AUTO", "TELNET AUTO\r\n", NoChange, "Invalid parameter"},
      {"JOURNAL on: the system's log socket", "JOURNAL on\r\n",
       [](NodeSettings& s) { s.Journal = "/dev/log"; }},
      {"JOURNAL path keeps its case", "JOURNAL  /run/Kelvarn/Journal.sock  \r\n",
       [](NodeSettings& s) { s.Journal = "/run/Kelvarn/Journal.sock"; }},
      {"JOURNAL relative path", "JOURNAL log.sock\r\n",
       [](NodeSettings& s) { s.Journal = "log.sock"; }},
      {"JOURNAL Off, a later line wins", "JOURNAL ON\r\nJOURNAL Off\r\n"},
      {"JOURNAL without a value keeps none", "JOURNAL /x.sock\r\nJOURNAL\r\n"},
      {"JOURNAL in a comment", ";JOURNAL ON\r\n"},
      {"BBSTYPE doorsys in lower case", "BBSTYPE doorsys\r\n",
       [](NodeSettings& s) { s.BbsType = 11; }},
      {"BBSTYPE outside the list", "BBSTYPE SYNCHRONET\r\n", NoChange, "Invalid parameter"},
      {"BBSTYPE as a number", "BBSTYPE 2\r\n", NoChange, "Invalid parameter"},
      {"BBSTYPE without a value", "BBSTYPE\r\n", NoChange, "Invalid parameter"},
      {"invalid parameter stops the reading", "BBSTYPE NONE\r\nSTATUS maybe\r\n", NoChange,
       "Invalid parameter"},
      {"FOSSIL ignores its value", "FOSSIL 0\r\n", [](NodeSettings& s) { s.UseFossil = true; }},
      {"XFOSSIL", "XFOSSIL\r\n",
       [](NodeSettings& s) {
         // XFOSSIL implies FOSSIL, so both flags must change.
         s.UseFossil = true;
         s.KeepFossil = true;
       }},
      {"PORT2 2F8 3", "PORT2 2F8 3\r\n",
       [](NodeSettings& s) {
         s.PortBase[1] = 0x2F8;
         s.PortIrq[1] = 3;
       }},
      {"PORT2 0x2F8 gives base 0", "PORT2 0x2F8 3\r\n",
       [](NodeSettings& s) {
         // The "0x" prefix makes the whole word unreadable as a base, which gives 0 and not an
         // error, and the interrupt line behind it is still read. A "$" has the same effect on a
         // base, although the other numeric values accept it. The PORT3 row below changes no
         // PortIrq because the 4 it reads is already the default there.
         s.PortBase[1] = 0;
         s.PortIrq[1] = 3;
       }},
      {"PORT3 $3E8 gives base 0", "PORT3 $3E8 4\r\n", [](NodeSettings& s) { s.PortBase[2] = 0; }},
      {"PORT1 without its interrupt line", "PORT1 3e8\r\n",
       [](NodeSettings& s) {
         s.PortBase[0] = 0x3E8;
         // A missing second word sets the interrupt line to 0; the default is not kept.
         s.PortIrq[0] = 0;
       }},
      {"PORT4 values beyond their widths", "PORT4 12345 300\r\n",
       [](NodeSettings& s) {
         // The base is hexadecimal and keeps its low 16 bits, so 0x12345 becomes 0x2345. The
         // interrupt line is decimal and keeps its low 8 bits: 300 - 256 = 44.
         s.PortBase[3] = 0x2345;
         s.PortIrq[3] = 44;
       }},
      {"PORT without a value", "PORT1\r\n",
       [](NodeSettings& s) {
         // The keyword alone still writes both values, which differs from leaving the line out.
         s.PortBase[0] = 0;
         s.PortIrq[0] = 0;
       }},
      {"STATFORE and STATBACK", "STATFORE 14\r\nSTATBACK $4\r\n",
       [](NodeSettings& s) {
         s.StatusFore = 14;
         // "$" marks a hexadecimal number in this value.
         s.StatusBack = 4;
       }},
      {"STATFORE low 8 bits, STATBACK no number", "STATFORE 300\r\nSTATBACK blue\r\n",
       [](NodeSettings& s) {
         // 300 - 256 = 44. A value that is no number writes 0 over the default colour.
         s.StatusFore = 44;
         s.StatusBack = 0;
       }},
      {"MAXTIME 60", "MAXTIME 60\r\n", [](NodeSettings& s) { s.MaxTime = 60; }},
      {"MAXTIME not a number", "MAXTIME lots\r\n", [](NodeSettings& s) { s.MaxTime = 0; }},
      {"MAXTIME missing", "MAXTIME\r\n", [](NodeSettings& s) { s.MaxTime = 0; }},
      {"MAXTIME above 16 bits", "MAXTIME 70000\r\n", [](NodeSettings& s) { s.MaxTime = 4464; }},
      {"MAXTIME negative wraps", "MAXTIME -1\r\n", [](NodeSettings& s) { s.MaxTime = 65535; }},
      {"MAXTIME beyond 32 bits is no number", "MAXTIME 4294967296\r\n",
       [](NodeSettings& s) { s.MaxTime = 0; }},
      {"MONO", "MONO\r\n", [](NodeSettings& s) { s.LocalColor = false; }},
      {"COLOR 0 turns colour on", "MONO\r\nCOLOR 0\r\n"},
      {"INACTIVITY 5", "INACTIVITY 5\r\n", [](NodeSettings& s) { s.InactivityMinutes = 5; }},
      {"INACTIVITY in hexadecimal", "INACTIVITY $1e\r\n",
       [](NodeSettings& s) { s.InactivityMinutes = 30; }},
      {"INACTIVITY 0 is off", "INACTIVITY 5\r\nINACTIVITY 0\r\n"},
      {"INACTIVITY negative is off", "INACTIVITY -5\r\n"},
      {"INACTIVITY $FFFFFFFF is -1: off", "INACTIVITY $FFFFFFFF\r\n"},
      {"INACTIVITY not a number is off", "INACTIVITY 5\r\nINACTIVITY ten\r\n"},
      {"INACTIVITY without a value is off", "INACTIVITY\r\n"},
      {"INACTIVITY 5 minutes: the value is the first word", "INACTIVITY 5 minutes\r\n",
       [](NodeSettings& s) { s.InactivityMinutes = 5; }},
      {"DEVICE and CONSOLE", "DEVICE /dev/ttyUSB0\r\nCONSOLE none\r\n",
       [](NodeSettings& s) {
         s.Device = {DeviceKind::kPath, "/dev/ttyUSB0"};
         // NONE leaves the path empty. Describe prints the path whatever the kind, so a path left
         // behind would fail the row.
         s.Console = {ConsoleKind::kNone, {}};
       }},
      // The words are the whole text value, in any case.
      {"DEVICE StdIo after a path", "DEVICE /dev/ttyS0\r\nDEVICE   StdIo  \r\n"},
      {"DEVICE stdio with more words is a path", "DEVICE stdio x\r\n",
       [](NodeSettings& s) { s.Device = {DeviceKind::kPath, "stdio x"}; }},
      {"CONSOLE nOnE", "CONSOLE nOnE\r\n",
       [](NodeSettings& s) { s.Console = {ConsoleKind::kNone, {}}; }},
      {"CONSOLE NONE with more words is a path", "CONSOLE NONE please\r\n",
       [](NodeSettings& s) { s.Console = {ConsoleKind::kPath, "NONE please"}; }},
      {"CONSOLE alone after NONE is unset", "CONSOLE NONE\r\nCONSOLE\r\n"},
  });
}

// Each word of the sysop's list is accepted and selects nothing: the run is the same as
// with no BBSTYPE line at all (the drop file is always info.<N>). Any other word is
// "Invalid parameter".
TEST(NodeConfig, EveryBbsTypeWordIsAcceptedAndSelectsNothing) {
  // The last word repeats TRIBBS in lower case to show that case does not matter.
  const char* words[] = {"LOCAL", "QUICK",    "PCB12", "WWIV",    "PCB15",    "RBBS",
                         "PHOENIX", "CALLINFO", "PCB14", "WC30", "DOORSYS", "SPITFIRE",
                         "2AM",   "TRIBBS",   "tribbs"};
  // The baseline carries a STATUS OFF line as well, so the comparison also shows that a BBSTYPE
  // line leaves a setting made before it alone.
  NodeSettings without;
  ASSERT_EQ(ParseNodeConfig(std::string_view("STATUS OFF\r\n"), without), std::nullopt);
  for (const char* word : words) {
    NodeSettings with;
    EXPECT_EQ(ParseNodeConfig(std::string("STATUS OFF\r\nBBSTYPE ") + word + "\r\n", with),
              std::nullopt)
        << word;
    // BbsType does differ, for instance 11 for DOORSYS, and Describe prints it, so it is evened
    // out before the rest is compared.
    with.BbsType = without.BbsType;  // noted, and read by nothing
    EXPECT_EQ(Describe(with), Describe(without)) << word;
  }
  // "11" is the number stored for DOORSYS, yet only the word is accepted, and the word must match
  // whole, without a dot.
  for (const char* word : {"SYNCHRONET", "MYSTIC", "DOOR.SYS", "11"}) {
    NodeSettings settings;
    EXPECT_EQ(ParseNodeConfig(std::string("BBSTYPE ") + word + "\r\n", settings),
              std::optional<std::string>("Invalid parameter"))
        << word;
  }
}

// ---- Switches ---------------------------------------------------------------------

TEST(Switches, Table) {
  struct Case {
    const char* id;
    // The arguments without the program's name. Start-up takes the node from the first one, but
    // ReadSwitches looks at that one as well.
    std::vector<std::string> args;
    // Applied to the defaults. Node numbers keep their low 8 bits, so /n300 gives 300 - 256 = 44,
    // and a missing or unreadable number gives 0, which the drop file's parse later turns into 1.
    Change expect;
  } cases[] = {
      {"node alone", {"2"}, NoChange},
      {"/N3", {"2", "/N3"}, [](NodeSettings& s) { s.NodeNumber = 3; }},
      {"/n300 keeps the low 8 bits", {"2", "/n300"}, [](NodeSettings& s) { s.NodeNumber = 44; }},
      {"/N in hexadecimal, lower case", {"2", "/n$0a"}, [](NodeSettings& s) { s.NodeNumber = 10; }},
      {"/N not a number", {"2", "/Nx"}, [](NodeSettings& s) { s.NodeNumber = 0; }},
      {"/N without a value", {"2", "/N"}, [](NodeSettings& s) { s.NodeNumber = 0; }},
      {"last /N wins", {"2", "/N3", "/N4"}, [](NodeSettings& s) { s.NodeNumber = 4; }},
      {"/ma upper-cased", {"2", "/ma"}, [](NodeSettings& s) { s.ConfigSuffix = "A"; }},
      {"/M cut to 2 characters", {"2", "/Mabc"}, [](NodeSettings& s) { s.ConfigSuffix = "AB"; }},
      {"/V", {"2", "/v"}, [](NodeSettings& s) { s.LocalScreenOff = true; }},
      {"/W", {"2", "/W"}, [](NodeSettings& s) { s.NetworkDetect = true; }},
      {"the first argument counts too", {"/V", "/W"},
       [](NodeSettings& s) {
         // ReadSwitches obeys a switch even in the node's place. Refusing such an argument is left
         // to the node check, which NodeArgumentChecked covers.
         s.LocalScreenOff = true;
         s.NetworkDetect = true;
       }},
      {"a lone slash, other letters and other prefixes", {"2", "/", "/X9", "-N3", "N3", "x/N3"},
       NoChange},
  };
  for (const Case& c : cases) {
    NodeSettings actual, expected;
    ReadSwitches(c.args, actual);
    c.expect(expected);
    EXPECT_EQ(Describe(actual), Describe(expected)) << c.id;
  }
}

// ---- Drop file ---------------------------------------------------------------------

// Lines 1 to 11 joined with the given line end.
std::string DropFile(std::vector<std::string> lines, const std::string& end = "\r\n") {
  std::string out;
  // The last line gets its end too, so text appended by a test starts a line of its own.
  for (const std::string& line : lines) out += line + end;
  return out;
}

const std::vector<std::string> kRemoteCaller = {
    "5", "3", "Joe", "Bloggs", "80", "Joe Bloggs", "ANSI", "x", "1", "38400", "0"};

// What parsing kRemoteCaller must change. The caller is remote because port and speed are both
// other than zero. Rows that differ in one value call this first and then overwrite that value;
// the other way round, their change would be lost.
void RemoteCaller(NodeSettings& s) {
  s.DisplayMode = 3;
  s.MinutesLeft = 80;
  s.CallerName = "JOE BLOGGS";
  s.ComPort = 1;
  s.BaudRate = 38400;
  s.LocalMode = false;
}

// Replaces one line of the standard caller. The number counts from 1 as in the error messages and
// must lie between 1 and 11, since it indexes the list directly. The text may hold line ends of
// its own, and then the later lines move down.
std::string WithLine(int number, std::string text) {
  std::vector<std::string> lines = kRemoteCaller;
  lines[number - 1] = std::move(text);
  return DropFile(lines);
}

struct DropCase {
  const char* id;
  std::string bytes;
  Change before;  // on the defaults, before parsing; expectations start from here too
  Change expect;
  const char* error = nullptr;
};

TEST(DropFile, Lines) {
  // Exactly 40 characters, to go beyond the 30 that CallerName keeps: 25 up to and including the
  // hyphen, then "Whist".
  const std::string name40 = "Sir Reginald Fotheringay-Whistlebottom I";
  const DropCase cases[] = {
      {"remote caller, CR LF", DropFile(kRemoteCaller), NoChange, RemoteCaller},
      {"remote caller, LF alone", DropFile(kRemoteCaller, "\n"), NoChange, RemoteCaller},
      {"remote caller, CR alone", DropFile(kRemoteCaller, "\r"), NoChange, RemoteCaller},
      {"lines after 11 are not read", DropFile(kRemoteCaller) + "junk\r\nmore junk\r\n",
       NoChange, RemoteCaller},
      {"line 1 is not read here", WithLine(1, "not a number"), NoChange, RemoteCaller},
      {"blanks, tabs and controls before a number, words after it",
       WithLine(5, " \t\x01\x7f 80 minutes left"), NoChange, RemoteCaller},
      {"hexadecimal number", WithLine(5, "$50"), NoChange, RemoteCaller},
      {"a number after thousands of blanks and empty lines",
       WithLine(5, std::string(10000, ' ') + "\r\n\n\r" + std::string(5000, '\t') + "80"),
       NoChange, RemoteCaller},
      {"a number line's rest beyond 255 characters passed over",
       WithLine(10, "38400 " + std::string(100000, 'x')), NoChange, RemoteCaller},
      {"a text line's rest beyond 255 characters passed over",
       WithLine(4, std::string(100000, 'B')), NoChange, RemoteCaller},
      {"a number's digits beyond its line's first 255 characters are not seen",
       WithLine(10, std::string(298, '0') + "12"), NoChange,
       [](NodeSettings& s) {
         // Of the 298 zeros and the 12 behind them only the first 255 characters count, so the
         // speed reads as 0, and a speed of 0 makes the caller local.
         RemoteCaller(s);
         s.BaudRate = 0;
         s.LocalMode = true;
       }},
      {"empty line 2 shifts every later line",
       DropFile({"5", "", "3", "Joe", "Bloggs", "80", "Joe Bloggs", "ANSI", "x", "1", "38400",
                 "0"}),
       NoChange, RemoteCaller},
      {"empty file", "", NoChange, [](NodeSettings& s) { s.LocalMode = true; }},
      {"file ends before line 9",
       DropFile({"5", "3", "Joe", "Bloggs", "80", "joe"}), NoChange,
       [](NodeSettings& s) {
         // Running out of file is no error. The numbers not found count as 0, so the port and
         // speed make this caller local, while the values read before the end are kept.
         s.DisplayMode = 3;
         s.MinutesLeft = 80;
         s.CallerName = "JOE";
         s.LocalMode = true;
       }},
      {"file ends in blanks before a number", "5\r\n3\r\n \t \r\n", NoChange,
       [](NodeSettings& s) {
         s.DisplayMode = 3;
         s.LocalMode = true;
       }},
      {"line 9 zero is local", WithLine(9, "0"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // Either a zero port or a zero speed is enough for local mode. The other value stays as
         // read, as the next row shows from the other side.
         s.ComPort = 0;
         s.LocalMode = true;
       }},
      {"line 10 zero is local", WithLine(10, "0"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         s.BaudRate = 0;
         s.LocalMode = true;
       }},
      {"port above 4 is still remote", WithLine(9, "7"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // The port number is not held to the four ports that the configuration can describe.
         s.ComPort = 7;
       }},
      {"negative speed is remote and kept", WithLine(10, "-1"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // Only a speed of exactly zero means local; a negative one passes through unchanged.
         s.BaudRate = -1;
       }},
      {"locked speed", WithLine(11, "115200"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // The locked speed is stored beside BaudRate and does not replace it.
         s.LockedBaud = 115200;
       }},
      {"caller name of 40 characters", WithLine(6, name40), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // Cut to 30 characters and put in upper case.
         s.CallerName = "SIR REGINALD FOTHERINGAY-WHIST";
       }},
      {"caller name upper-cases a to z only", WithLine(6, "J\xf6rg the 2nd"), NoChange,
       [](NodeSettings& s) {
         RemoteCaller(s);
         // The byte 0xF6 lies outside a to z and must come through unchanged. In these literals a
         // hex escape takes in every hex digit that follows, so a letter from a to f could not
         // stand directly behind it.
         s.CallerName = "J\xf6RG THE 2ND";
       }},
      {"MAXTIME 60 caps 80", DropFile(kRemoteCaller),
       [](NodeSettings& s) { s.MaxTime = 60; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // The smaller of the two wins: 80 from the file, 60 from MAXTIME.
         s.MinutesLeft = 60;
       }},
      {"negative minutes stay", WithLine(5, "-3"), [](NodeSettings& s) { s.MaxTime = 60; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // The cap only lowers, so -3 is neither raised to 60 nor to 0.
         s.MinutesLeft = -3;
       }},
      {"MAXTIME 0 caps to 0", DropFile(kRemoteCaller), [](NodeSettings& s) { s.MaxTime = 0; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // A MAXTIME of 0 is a limit of no minutes, not the absence of a limit.
         s.MinutesLeft = 0;
       }},
      {"MAXTIME above 32767 caps nothing", WithLine(5, "32767"),
       [](NodeSettings& s) { s.MaxTime = 40000; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // MaxTime must be compared as unsigned. Taken as a signed 16-bit number, 40000 would be
         // -25536 and would cut the minutes down to that.
         s.MinutesLeft = 32767;
       }},
      {"minutes keep their low 16 bits", WithLine(5, "70000"),
       [](NodeSettings& s) { s.MaxTime = 65535; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // 70000 - 65536 = 4464. The largest possible MaxTime keeps the cap out of this row.
         s.MinutesLeft = 4464;
       }},
      {"node number 0 becomes 1", DropFile(kRemoteCaller),
       [](NodeSettings& s) { s.NodeNumber = 0; },
       [](NodeSettings& s) {
         RemoteCaller(s);
         // Node number 0, for instance from /N0, is corrected while the drop file is parsed, not
         // when the switch is read.
         s.NodeNumber = 1;
       }},
      {"node number 7 stays", DropFile(kRemoteCaller), [](NodeSettings& s) { s.NodeNumber = 7; },
       RemoteCaller},
  };
  for (const DropCase& c : cases) {
    NodeSettings actual;
    c.before(actual);
    // Copied after the row's preparation, so the expectation starts from the same state as the
    // parse, including a MaxTime or NodeNumber set there.
    NodeSettings expected = actual;
    c.expect(expected);
    // The "2" only names the file in error messages. It does not set NodeNumber, as the row where
    // node 7 stays shows.
    EXPECT_EQ(ParseDropFile(c.bytes, "2", actual), std::nullopt) << c.id;
    EXPECT_EQ(Describe(actual), Describe(expected)) << c.id;
  }
}

TEST(DropFile, NotANumberNamesFileAndLine) {
  struct Case {
    const char* id;
    std::string bytes;
    // Goes into the message exactly as given, with leading zeros and letters, because it is part
    // of the file name.
    const char* node;
    std::string error;
  } cases[] = {
      {"word on line 5", WithLine(5, "eighty"), "2", "Invalid number on line 5 of INFO.2"},
      {"digits then letters", WithLine(5, "80x"), "2", "Invalid number on line 5 of INFO.2"},
      {"a sign alone", WithLine(2, "+"), "2", "Invalid number on line 2 of INFO.2"},
      {"beyond 32 bits", WithLine(10, "4294967296"), "01", "Invalid number on line 10 of INFO.01"},
      {"line 11", WithLine(11, "none"), "abc", "Invalid number on line 11 of INFO.abc"},
      {"counts empty lines before it (CR LF)", "5\r\n\r\n\r\nRIP\r\n", "2",
       "Invalid number on line 4 of INFO.2"},
      {"counts empty lines before it (CR alone)", "5\r\r\rRIP\r", "2",
       "Invalid number on line 4 of INFO.2"},
      {"counts empty lines before it (LF alone)", "5\n\n\nRIP\n", "2",
       "Invalid number on line 4 of INFO.2"},
  };
  for (const Case& c : cases) {
    NodeSettings settings;
    EXPECT_EQ(ParseDropFile(c.bytes, c.node, settings), std::optional<std::string>(c.error))
        << c.id;
  }
}

// The result is MinutesLeft less the whole minutes elapsed plus the adjustment: 125 seconds are 2
// minutes, so 80 - 2 + 5 = 83. It may go below zero, as 25 hours are 1500 minutes and leave 80 -
// 1500 = -1420. A clock reading before the start counts as no time elapsed.
TEST(MinutesRemaining, WholeMinutesSinceStart) {
  struct Case {
    const char* id;
    int16_t minutes_left;
    int64_t elapsed_s;
    int adjustment;
    int expected;
  } cases[] = {
      {"at start", 80, 0, 0, 80},
      {"59 seconds is no minute", 80, 59, 0, 80},
      {"60 seconds is one", 80, 60, 0, 79},
      {"sysop's adjustments", 80, 125, 5, 83},
      {"taken away below zero", 3, 0, -5, -2},
      {"negative from the drop file", -3, 0, 0, -3},
      {"past midnight counts on", 80, 25 * 3600, 0, 80 - 1500},
      {"before the start", 80, -600, 0, 80},
  };
  for (const Case& c : cases) {
    NodeSettings s;
    s.MinutesLeft = c.minutes_left;
    // The clock runs in milliseconds. A start well above zero keeps the reading for -600 seconds
    // positive, and a result worked out from the current reading alone would fail.
    s.StartClock = 86400000;
    EXPECT_EQ(MinutesRemaining(s, s.StartClock + c.elapsed_s * 1000, c.adjustment), c.expected)
        << c.id;
  }
}

// ---- The files in the game directory ----------------------------------------------

class StartupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the result itself, so the path is copied into saved_cwd_
    // and then freed. It is absolute, so TearDown can return from wherever a test has moved to.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    saved_cwd_ = cwd;
    ::free(cwd);
    // The working directory belongs to the whole process, so these tests must not run side by side
    // in threads.
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left dir_ by the time that
  // directory's destructor runs.
  void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0); }

  ScratchDir dir_;

 private:
  std::string saved_cwd_;
};

// The name tried first is node, the argument, the suffix and .dat, and then ddplus.ctl; both match
// in any case. When neither is there, the message names the first, with its suffix in upper case.
TEST_F(StartupFiles, ConfigurationFileChoice) {
  struct Case {
    const char* id;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    std::optional<std::string> error;
    // Compared only when the read succeeds; the 999 in the error rows is not looked at.
    uint16_t max_time;
  } cases[] = {
      {"node file", {{"node2.dat", "MAXTIME 20\r\n"}, {"ddplus.ctl", "MAXTIME 30\r\n"}},
       {"2"}, std::nullopt, 20},
      {"node file in other case", {{"NODE2.DAT", "MAXTIME 20\r\n"}}, {"2"}, std::nullopt, 20},
      {"ddplus.ctl when the node file is absent", {{"DDPLUS.CTL", "MAXTIME 30\r\n"}}, {"2"},
       std::nullopt, 30},
      {"both absent names the node file", {{"node1.dat", "MAXTIME 20\r\n"}}, {"2"},
       "Configuration file, node2.dat, is missing!", 999},
      {"suffix from /M", {{"node2A.dat", "MAXTIME 40\r\n"}, {"node2.dat", "MAXTIME 20\r\n"}},
       {"2", "/ma"}, std::nullopt, 40},
      {"suffix in the missing message", {{"node2.dat", "MAXTIME 20\r\n"}}, {"2", "/Mxy"},
       "Configuration file, node2XY.dat, is missing!", 999},
      {"invalid parameter from the file", {{"node2.dat", "STATUS\r\n"}}, {"2"},
       "Invalid parameter", 999},
  };
  for (const Case& c : cases) {
    // A directory for each row, so that a file from an earlier row cannot be found in place of a
    // missing one.
    ScratchDir game;
    for (const auto& [name, bytes] : c.files) game.Write(name, bytes);
    ASSERT_EQ(::chdir(game.path.c_str()), 0);
    NodeSettings settings;
    EXPECT_EQ(ReadNodeConfig(c.args, settings), c.error) << c.id;
    if (!c.error) {
      EXPECT_EQ(settings.MaxTime, c.max_time) << c.id;
    }
  }
}

// A directory under the right name counts as absent, and the search goes on to ddplus.ctl.
TEST_F(StartupFiles, DirectoryIsNoConfigurationFile) {
  ASSERT_EQ(::mkdir(dir_.File("node2.dat").c_str(), 0755), 0);
  NodeSettings settings;
  EXPECT_EQ(ReadNodeConfig({"2"}, settings),
            std::optional<std::string>("Configuration file, node2.dat, is missing!"));
  dir_.Write("ddplus.ctl", "MONO\r\n");
  EXPECT_EQ(ReadNodeConfig({"2"}, settings), std::nullopt);
  EXPECT_FALSE(settings.LocalColor);
}

TEST_F(StartupFiles, ConfigurationStartsFromDefaults) {
  dir_.Write("node2.dat", "STATFORE 3\r\n");
  NodeSettings settings;
  // Values left from earlier use must not survive: MaxTime and Device return to their defaults.
  // Node number 4 shows that the switches are applied after that reset.
  settings.MaxTime = 5;
  settings.Device = {DeviceKind::kPath, "/dev/old"};
  settings.NodeNumber = 9;
  EXPECT_EQ(ReadNodeConfig({"2", "/N4"}, settings), std::nullopt);
  NodeSettings expected;
  expected.StatusFore = 3;
  expected.NodeNumber = 4;
  EXPECT_EQ(Describe(settings), Describe(expected));
}

TEST_F(StartupFiles, DropFile) {
  dir_.Write("INFO.2", DropFile(kRemoteCaller));
  NodeSettings settings;
  // The start time cannot be predicted, so readings taken before and after the call bracket it.
  int64_t before = MonotonicClockMs();
  EXPECT_EQ(ReadDropFile("2", settings), std::nullopt);
  EXPECT_GE(settings.StartClock, before) << "the monotonic clock, not the wall clock";
  EXPECT_LE(settings.StartClock, MonotonicClockMs());
  EXPECT_EQ(settings.CallerName, "JOE BLOGGS");
  EXPECT_EQ(settings.RecordLine, "5") << "handed on whole to the player-file loader";

  EXPECT_EQ(ReadDropFile("3", settings),
            std::optional<std::string>("Error in opening \"INFO.3\""));
  // The node's text is used as typed: "02" does not fall back to the INFO.2 that is there.
  EXPECT_EQ(ReadDropFile("02", settings),
            std::optional<std::string>("Error in opening \"INFO.02\""));
  EXPECT_EQ(ReadDropFile("ab", settings),
            std::optional<std::string>("Error in opening \"INFO.ab\""));
}

// Both files read with lines of 8 MiB in them, in a process whose memory would not hold
// one such line: only pieces are held, and the settings come out as from short lines.
void ReadHugeFiles() {
  // 4 MiB of room is less than one 8 MiB line. The limit must be set before the files are opened,
  // and it stays on the process, so this function belongs in a child process only.
  LimitAddressSpaceToCurrentPlus(4 << 20);
  NodeSettings settings;
  // A failed EXPECT in the child would not count in the parent, so all the checks go into one exit
  // code: 0 when everything is right, otherwise 1.
  bool right = ReadStartupSettings({"2"}, settings) == std::nullopt && settings.MaxTime == 60 &&
               settings.CallerName == std::string(30, 'N') && settings.BaudRate == 38400;
  ::_exit(right ? 0 : 1);
}

TEST_F(StartupFiles, LinesOfMegabytesAreReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address-space limit";
#endif
  const std::string huge(8 << 20, 'n');
  // The long line is a comment, and the MAXTIME behind it shows that reading goes on at the right
  // place.
  dir_.Write("node2.dat", "; " + huge + "\r\nMAXTIME 60\r\n");
  std::vector<std::string> drop = kRemoteCaller;
  drop[5] = huge;
  drop[9] = std::string(8 << 20, ' ') + "38400";
  dir_.Write("info.2", DropFile(drop));
  // EXPECT_EXIT runs the call in a child process, which keeps the memory limit and the _exit away
  // from the test program.
  EXPECT_EXIT(ReadHugeFiles(), ::testing::ExitedWithCode(0), "");
}

// Shows the stages working on each other: MAXTIME from the configuration caps the 80 minutes of
// the drop file to 60, and the 0 from /N0 becomes 1 when the drop file is parsed.
TEST_F(StartupFiles, WholeStartUp) {
  dir_.Write("node2.dat", "MAXTIME 60\r\nSTATUS OFF\r\n");
  dir_.Write("info.2", DropFile(kRemoteCaller));
  NodeSettings settings;
  EXPECT_EQ(ReadStartupSettings({"2", "/N0", "/V"}, settings), std::nullopt);
  NodeSettings expected;
  RemoteCaller(expected);
  expected.MaxTime = 60;
  // Has to follow RemoteCaller, which sets 80.
  expected.MinutesLeft = 60;
  expected.StatusLineOn = false;
  expected.LocalScreenOff = true;
  expected.NodeNumber = 1;
  // Taken from the result because it comes from the clock; the DropFile test above checks its
  // range.
  expected.StartClock = settings.StartClock;
  EXPECT_EQ(Describe(settings), Describe(expected));
}

// Only a configuration read whole says whether there is a journal: a JOURNAL line
// before the faulty one is no setting either. An error after it (the drop file) keeps it.
TEST_F(StartupFiles, JournalOnlyFromAConfigurationReadWhole) {
  NodeSettings settings;
  dir_.Write("node2.dat", "JOURNAL ON\r\nSTATUS maybe\r\n");
  dir_.Write("info.2", DropFile(kRemoteCaller));
  EXPECT_EQ(ReadStartupSettings({"2"}, settings), std::optional<std::string>("Invalid parameter"));
  // The first line had set a journal before the second one failed, so the field must be back to
  // empty once the call returns.
  EXPECT_EQ(settings.Journal, "");
  dir_.Write("node2.dat", "JOURNAL ON\r\n");
  ::unlink(dir_.File("info.2").c_str());
  EXPECT_EQ(ReadStartupSettings({"2"}, settings),
            std::optional<std::string>("Error in opening \"INFO.2\""));
  EXPECT_EQ(settings.Journal, "/dev/log");
}

// One settings object goes through all three calls while the directory is mended step by step.
// Each call gets past the previous error and stops at the next one, which fixes the order:
// configuration, opening the drop file, then its contents.
TEST_F(StartupFiles, ErrorsInOrder) {
  NodeSettings settings;
  EXPECT_EQ(ReadStartupSettings({"2"}, settings),
            std::optional<std::string>("Configuration file, node2.dat, is missing!"));
  // An empty configuration file is valid and leaves the defaults.
  dir_.Write("ddplus.ctl", "");
  EXPECT_EQ(ReadStartupSettings({"2"}, settings),
            std::optional<std::string>("Error in opening \"INFO.2\""));
  dir_.Write("info.2", WithLine(9, "COM1"));
  EXPECT_EQ(ReadStartupSettings({"2"}, settings),
            std::optional<std::string>("Invalid number on line 9 of INFO.2"));
}

TEST_F(StartupFiles, NodeArgumentChecked) {
  // Files that an unchecked argument would reach are all there, so only the check
  // stands between each argument and a successful start-up.
  const std::string drop = DropFile(kRemoteCaller);
  for (const char* node : {"", "1.2", "..", "2 ", "1234", "\x1b", "\t1", "1\\2"}) {
    dir_.Write(std::string("node") + node + ".dat", "");
    dir_.Write(std::string("info.") + node, drop);
  }
  // The argument "x/y" would turn the names into nodex/y.dat and info.x/y, which need these two
  // directories.
  ASSERT_EQ(::mkdir(dir_.File("nodex").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.File("info.x").c_str(), 0755), 0);
  dir_.Write("nodex/y.dat", "");
  dir_.Write("info.x/y", drop);

  struct Case {
    const char* id;
    std::vector<std::string> args;
    // Valid arguments only go through CheckNodeArgument, so no files are needed for them. Refused
    // ones go through the whole start-up.
    bool valid;
  } cases[] = {
      {"1", {"1"}, true}, {"three digits", {"255"}, true}, {"leading zero", {"02"}, true},
      {"empty", {""}, false}, {"no argument at all", {}, false},
      {"four characters", {"1234"}, false}, {"a dot", {"1.2"}, false}, {"dots", {".."}, false},
      {"a space", {"2 "}, false}, {"a control character", {"\x1b"}, false},
      {"a tab", {"\t1"}, false}, {"a slash", {"x/y"}, false}, {"a backslash", {"1\\2"}, false},
      {"a switch", {"/N2"}, false}, {"climbing out", {"/.."}, false},
  };
  for (const Case& c : cases) {
    // A missing argument is reported like an empty one, with nothing after the colon.
    std::string arg = c.args.empty() ? "" : c.args[0];
    if (c.valid) {
      EXPECT_EQ(CheckNodeArgument(arg), std::nullopt) << c.id;
      continue;
    }
    NodeSettings settings;
    EXPECT_EQ(ReadStartupSettings(c.args, settings),
              std::optional<std::string>("Invalid node number: " + arg))
        << c.id;
    // The check comes before anything is read, so the settings are still the defaults, even for
    // "/N2", which ReadSwitches would obey.
    EXPECT_EQ(Describe(settings), Describe(NodeSettings{})) << c.id;
  }
}

// The /M suffix is part of a file name as the node argument is, under the same rule.
TEST_F(StartupFiles, ConfigSuffixChecked) {
  // With this directory in place, the suffix "/X" would reach node1/X.dat. The two files differ in
  // MAXTIME, 7 and 8, so the value tells which one was read.
  ASSERT_EQ(::mkdir(dir_.File("node1").c_str(), 0755), 0);
  dir_.Write("node1/X.dat", "MAXTIME 7\r\n");
  dir_.Write("node1AB.dat", "MAXTIME 8\r\n");
  struct Case {
    std::vector<std::string> args;
    // The message repeats the switch as typed, with its lower-case letter and without any cutting.
    std::optional<std::string> error;
  } cases[] = {
      {{"1", "/M/X"}, "Invalid switch: /M/X"},
      {{"1", "/m.."}, "Invalid switch: /m.."},
      {{"1", "/M\\X"}, "Invalid switch: /M\\X"},
      {{"1", "/M X"}, "Invalid switch: /M X"},
      {{"1", "/M\x1b"}, "Invalid switch: /M\x1b"},
      {{"1", "/MAB"}, std::nullopt},
      {{"1", "/MAB/"}, std::nullopt},  // cut to two characters before it is used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    NodeSettings settings;
    EXPECT_EQ(ReadNodeConfig(c.args, settings), c.error);
    if (!c.error) {
      EXPECT_EQ(settings.MaxTime, 8);
    }
  }
}

// A FIFO, socket, device or directory in place of the configuration file or the drop
// file is a file that cannot be opened: never a hang.
TEST_F(StartupFiles, SpecialFilesCannotBeOpened) {
  for (SpecialKind kind : kSpecialKinds) {
    SCOPED_TRACE(SpecialKindName(kind));
    // All three names are occupied, so the fallback to ddplus.ctl is tried and refused as well. An
    // ordinary blocking open of a FIFO for reading waits until a writer appears, so a wrong open
    // would stall the test here.
    for (const char* name : {"node2.dat", "ddplus.ctl", "info.2"}) {
      MakeSpecialFile(kind, dir_.File(name));
    }
    NodeSettings settings;
    EXPECT_EQ(ReadNodeConfig({"2"}, settings),
              std::optional<std::string>("Configuration file, node2.dat, is missing!"));
    EXPECT_EQ(ReadDropFile("2", settings),
              std::optional<std::string>("Error in opening \"INFO.2\""));
    // The names must be free again before the next kind is made in their place.
    for (const char* name : {"node2.dat", "ddplus.ctl", "info.2"}) RemoveEntry(dir_.File(name));
  }
}

}  // namespace
