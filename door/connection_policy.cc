#include "door/connection_policy.h"

namespace {

ConsoleChoice DefaultConsole(const DeviceSetting& device, const RunFacts& run) {
  // A local call's keyboard is the program's own terminal, whatever it is. A remote call
  // on standard input/output has the caller there; on a DEVICE, standard input is the
  // sysop's when it is a terminal.
  if (!run.remote) return ConsoleChoice::kOwnTerminal;
  if (device.kind == DeviceKind::kPath && run.stdin_is_terminal()) {
    return ConsoleChoice::kOwnTerminal;
  }
  return ConsoleChoice::kHeadless;
}

bool SpeaksTelnet(TelnetSetting telnet, LinkChoice link, const RunFacts& run) {
  switch (telnet) {
    case TelnetSetting::kOn: return link != LinkChoice::kNone;
    case TelnetSetting::kOff: return false;
    case TelnetSetting::kAuto: return link == LinkChoice::kStdio && run.stdio_is_tcp();
  }
  return false;
}

}  // namespace

ConnectionPlan PlanConnection(const DeviceSetting& device, const ConsoleSetting& console,
                              TelnetSetting telnet, const RunFacts& run) {
  ConnectionPlan plan;
  if (!run.remote && console.kind == ConsoleKind::kNone) {
    plan.error = "CONSOLE NONE leaves a local call without a keyboard";
    return plan;
  }
  if (run.remote) {
    plan.link = device.kind == DeviceKind::kPath ? LinkChoice::kDevice : LinkChoice::kStdio;
    if (plan.link == LinkChoice::kDevice) plan.device_path = device.path;
  }
  plan.telnet = SpeaksTelnet(telnet, plan.link, run);
  switch (console.kind) {
    case ConsoleKind::kNone: plan.console = ConsoleChoice::kHeadless; break;
    case ConsoleKind::kPath:
      plan.console = ConsoleChoice::kPath;
      plan.console_path = console.path;
      break;
    case ConsoleKind::kUnset: plan.console = DefaultConsole(device, run); break;
  }
  return plan;
}
