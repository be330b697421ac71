/*
 * Checks the plan for who sits where in a run: which link carries the caller, whether it speaks
 * telnet, and which console the sysop gets. PlanConnection takes the three settings and the facts
 * of the run, and its result is compared with a plan built by Plan or Refused. Two of the facts
 * are callbacks that fail the test when a row does not expect them to be asked, so the table
 * checks the questions as well as the answers.
 */
#include "door/connection_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Fact = std::optional<bool>;  // nullopt: the plan must not ask for it
constexpr Fact kNotAsked = std::nullopt;

const DeviceSetting kStdioLink{};
const DeviceSetting kSerial{DeviceKind::kPath, "/dev/ttyS1"};
const ConsoleSetting kUnset{};
const ConsoleSetting kNone{ConsoleKind::kNone, {}};
const ConsoleSetting kWindow{ConsoleKind::kPath, "/dev/pts/7"};

// A path is filled in only when the choice uses it. In the local row with a DEVICE path the
// expected device_path therefore stays empty, and a plan that copied the unused setting along
// would not match.
ConnectionPlan Plan(LinkChoice link, bool telnet, ConsoleChoice console) {
  ConnectionPlan plan;
  plan.link = link;
  if (link == LinkChoice::kDevice) plan.device_path = kSerial.path;
  plan.telnet = telnet;
  plan.console = console;
  if (console == ConsoleChoice::kPath) plan.console_path = kWindow.path;
  return plan;
}

// Everything but the error keeps its default, so a refused plan must not carry a half-made choice
// of link or console.
ConnectionPlan Refused(std::string error) {
  ConnectionPlan plan;
  plan.error = std::move(error);
  return plan;
}

// Spells out the plan's fields so that a failed comparison shows which one differs. The enums
// appear as their numbers, and "-" stands for no error.
std::string Describe(const ConnectionPlan& p) {
  return "link=" + std::to_string(static_cast<int>(p.link)) + " [" + p.device_path +
         "] telnet=" + std::to_string(p.telnet) +
         " console=" + std::to_string(static_cast<int>(p.console)) + " [" + p.console_path +
         "] error=" + p.error.value_or("-");
}

// Who is where (docs/door.md), one row per kind of run, plus the TELNET choice and the
// start-up error. Each row names the facts of the run its plan may read; any other
// is not to be looked at.
TEST(ConnectionPolicy, WhoIsWhere) {
  using L = LinkChoice;
  using C = ConsoleChoice;
  struct Case {
    const char* id;
    bool remote;
    DeviceSetting device;
    ConsoleSetting console;
    TelnetSetting telnet;
    // Three states: true or false is the answer given when the plan asks, and kNotAsked makes the
    // question itself a failure. With TELNET ON or OFF, for example, stdio_is_tcp is kNotAsked,
    // since the setting already decides.
    Fact stdin_is_terminal, stdio_is_tcp;
    ConnectionPlan expected;
  };
  const TelnetSetting kAuto = TelnetSetting::kAuto, kOn = TelnetSetting::kOn,
                      kOff = TelnetSetting::kOff;
  const Case cases[] = {
      // A local call: no link; the console as set, else the program's own terminal.
      {"local", false, kStdioLink, kUnset, kAuto, kNotAsked, kNotAsked,
       Plan(L::kNone, false, C::kOwnTerminal)},
      {"local, CONSOLE path", false, kStdioLink, kWindow, kAuto, kNotAsked, kNotAsked,
       Plan(L::kNone, false, C::kPath)},
      {"local, CONSOLE NONE", false, kStdioLink, kNone, kAuto, kNotAsked, kNotAsked,
       Refused("CONSOLE NONE leaves a local call without a keyboard")},
      {"local, DEVICE path is not opened", false, kSerial, kUnset, kAuto, kNotAsked, kNotAsked,
       Plan(L::kNone, false, C::kOwnTerminal)},
      {"local, DEVICE path and CONSOLE NONE", false, kSerial, kNone, kAuto, kNotAsked,
       kNotAsked, Refused("CONSOLE NONE leaves a local call without a keyboard")},
      {"local, TELNET ON: no link to speak it", false, kStdioLink, kUnset, kOn, kNotAsked,
       kNotAsked, Plan(L::kNone, false, C::kOwnTerminal)},
      // A remote call on standard input/output: the console as set, else headless.
      {"remote stdio, a pty", true, kStdioLink, kUnset, kAuto, kNotAsked, false,
       Plan(L::kStdio, false, C::kHeadless)},
      {"remote stdio, TCP speaks telnet", true, kStdioLink, kUnset, kAuto, kNotAsked, true,
       Plan(L::kStdio, true, C::kHeadless)},
      {"remote stdio, TCP with TELNET OFF", true, kStdioLink, kUnset, kOff, kNotAsked,
       kNotAsked, Plan(L::kStdio, false, C::kHeadless)},
      {"remote stdio, TELNET ON on any link", true, kStdioLink, kUnset, kOn, kNotAsked,
       kNotAsked, Plan(L::kStdio, true, C::kHeadless)},
      {"remote stdio, CONSOLE path", true, kStdioLink, kWindow, kAuto, kNotAsked, false,
       Plan(L::kStdio, false, C::kPath)},
      {"remote stdio, CONSOLE NONE", true, kStdioLink, kNone, kAuto, kNotAsked, false,
       Plan(L::kStdio, false, C::kHeadless)},
      // A remote call on a DEVICE: the console as set, else standard input/output when
      // standard input is a terminal, else headless.
      {"remote DEVICE, stdin a terminal", true, kSerial, kUnset, kAuto, true, kNotAsked,
       Plan(L::kDevice, false, C::kOwnTerminal)},
      {"remote DEVICE, stdin no terminal", true, kSerial, kUnset, kAuto, false, kNotAsked,
       Plan(L::kDevice, false, C::kHeadless)},
      {"remote DEVICE, CONSOLE path", true, kSerial, kWindow, kAuto, kNotAsked, kNotAsked,
       Plan(L::kDevice, false, C::kPath)},
      {"remote DEVICE, CONSOLE NONE", true, kSerial, kNone, kAuto, kNotAsked, kNotAsked,
       Plan(L::kDevice, false, C::kHeadless)},
      {"remote DEVICE, TELNET ON", true, kSerial, kUnset, kOn, false, kNotAsked,
       Plan(L::kDevice, true, C::kHeadless)},
      {"remote DEVICE, TELNET OFF", true, kSerial, kWindow, kOff, kNotAsked, kNotAsked,
       Plan(L::kDevice, false, C::kPath)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = [](const char* name, Fact fact) {
      // Name and fact are captured by value because the returned function outlives this call: it
      // is kept in facts and runs later, inside PlanConnection.
      return [name, fact] {
        // ADD_FAILURE records the failure without stopping, so the function still has to answer;
        // it says false and the plan is compared as well.
        if (!fact) ADD_FAILURE() << "asked whether " << name;
        return fact.value_or(false);
      };
    };
    RunFacts facts;
    // A plain value rather than a callback, so reading it is free in every row and goes unnoticed.
    facts.remote = c.remote;
    facts.stdin_is_terminal = answer("standard input is a terminal", c.stdin_is_terminal);
    facts.stdio_is_tcp = answer("standard input is a TCP socket", c.stdio_is_tcp);
    ConnectionPlan plan = PlanConnection(c.device, c.console, c.telnet, facts);
    // Compared as text first, so a mismatch prints both plans in full; the next line then applies
    // the type's own equality.
    EXPECT_EQ(Describe(plan), Describe(c.expected));
    EXPECT_TRUE(plan == c.expected);
  }
}

}  // namespace
