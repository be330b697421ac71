// Start-up and the connection: the caller's link and the sysop's console as the
// settings say (door/door_kit.h has the table), the watch listener, the FOSSIL warning,
// the RIP probe, the opening lines and the sinks; and the kit's exit handler, which
// takes all of it down again.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "door/connection_policy.h"
#include "door/kit.h"
#include "door/startup_error.h"
#include "door/supervisor.h"
#include "door/tcp_socket.h"
#include "door/terminal_open.h"
#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/local_notice.h"

namespace {

constexpr int kFossilWarningMs = 1500;

std::string SystemName() {
  utsname name;
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace

// Supervision and the kit's exit handler, before anything else of the run. The handler
// holds the run, so it outlives the module's body and the module's own handler.
void DoorKit::Begin(std::shared_ptr<DoorKit> self) {
  StartSupervision();
  InstallExitHandler([self = std::move(self)] { self->ShutDown(); });
}

void DoorKit::UseSides(const KitSides& sides) {
  if (sides.clock != nullptr) clock = sides.clock;
  caller_port = sides.caller;
  sysop_port = sides.sysop;
}

void DoorKit::NoteJournal(const std::string& socket_path, const std::string& node) {
  journal.socket_path = socket_path;
  journal.node = node;
}

// A start-up error ends a run that has read its configuration in the journal too.
void DoorKit::FailStartup(std::string_view text) {
  JournalNoteEnd(journal, {EndKind::kStartupError, 0, std::string(text)});
  StartupError(text);
}

void DoorKit::OpenLink(const NodeSettings& s, const ConnectionPlan& plan, int stdio_in,
                       int stdio_out) {
  LinkOptions options;
  options.speed = s.LockedBaud != 0 ? s.LockedBaud : s.BaudRate;
  options.keep_line = s.KeepFossil;
  options.telnet = plan.telnet;
  if (plan.link == LinkChoice::kStdio && caller_port != nullptr) {
    link.OpenPort(*caller_port, options);
  } else if (plan.link == LinkChoice::kStdio) {
    link.OpenStdio(stdio_in, stdio_out, options);
  } else if (!link.OpenDevice(plan.device_path, options)) {
    FailStartup(CannotOpenText(plan.device_path, errno));
  }
}

void DoorKit::OpenConsoleAt(const std::string& path) {
  if (!console.Open(path)) FailStartup(CannotOpenText(path, errno));
  console_is_own_terminal = path.empty();
}

void DoorKit::OpenConsole(const ConnectionPlan& plan) {
  if (sysop_port != nullptr && plan.console != ConsoleChoice::kHeadless) {
    console.OpenPort(*sysop_port);
    return;
  }
  switch (plan.console) {
    case ConsoleChoice::kHeadless: console.OpenHeadless(); break;
    case ConsoleChoice::kOwnTerminal: OpenConsoleAt(""); break;
    case ConsoleChoice::kPath: OpenConsoleAt(plan.console_path); break;
  }
}

// Who is where (door/connection_policy.h); standard input is looked at only when asked.
ConnectionPlan DoorKit::PlanRun(const NodeSettings& s, int stdio_in) const {
  RunFacts facts;
  facts.remote = remote;
  facts.stdin_is_terminal = [stdio_in] { return ::isatty(stdio_in) == 1; };
  facts.stdio_is_tcp = [stdio_in] { return IsTcpSocket(stdio_in); };
  return PlanConnection(s.Device, s.Console, s.Telnet, facts);
}

void DoorKit::ApplyDisplayModeThree(const NodeSettings& s) {
  std::string bytes = RequestColor(caller_color, s.StatusFore);
  if (!bytes.empty() && s.LocalColor) ScreenSetForeground(screen, s.StatusFore);
  if (s.StatusBack >= 1 && s.StatusBack <= 7) {
    caller_color.back = s.StatusBack;
    bytes += BackgroundSequence(s.StatusBack);
    if (s.LocalColor) ScreenSetBackground(screen, s.StatusBack);
  }
  Checkpoint();
  SendToCaller(bytes);
}

void DoorKit::ShowFossilWarning() {
  ScreenNewLine(screen);
  LocalLine("Fossil was not initialized properly! You should change to INTERNAL");
  LocalLine("communications routines.");
  PauseAfterOutput(kFossilWarningMs);
}

void DoorKit::ProbeRip() {
  Draw();  // the probe's write carries the caller's pending output with it
  link.ProbeRip(kRipProbeMs, Waiter());
  Checkpoint();
}

void DoorKit::Connect(const NodeSettings& given, int stdio_in, int stdio_out) {
  const NodeSettings& s = settings = given;
  remote = !s.LocalMode;
  idle.minutes = remote ? s.InactivityMinutes : 0;
  journal.caller = s.CallerName;
  ConnectionPlan plan = PlanRun(s, stdio_in);
  if (plan.error) FailStartup(*plan.error);
  if (plan.link != LinkChoice::kNone) OpenLink(s, plan, stdio_in, stdio_out);
  OpenConsole(plan);

  screen.mono = !s.LocalColor;
  status.on = s.StatusLineOn;
  status.attr = StatusAttr(s.StatusFore, s.StatusBack);
  ScreenClearAll(screen);
  if (s.LocalScreenOff) ScreenShowLocalOff(screen, "", status.attr);
  RefreshStatusNow();
  ScheduleNextCheck(clock->NowMs());
  started = true;

  if (remote && s.UseFossil && !s.KeepFossil && !link.line_settings_applied()) ShowFossilWarning();
  if (remote && s.DisplayMode != 5) ProbeRip();
  LocalLine("Running under " + SystemName());
  ShowJournalNotice();
  if (s.DisplayMode == 3) ApplyDisplayModeThree(s);

  InstallSinks();
}

// A journal whose every line would be lost is told to the sysop once: on the status row
// for its 10 seconds, where no clear of the visit's screens wipes it at once, or without
// a status line in the window.
void DoorKit::ShowJournalNotice() {
  std::string notice = JournalUnreachableNotice(journal);
  if (notice.empty()) return;
  if (status.on) {
    StatusShowNotice(status, screen, notice, clock->NowMs());
  } else {
    LocalLine(notice);
  }
}

// The player loaded: a watcher's listing shows the name; with a journal, the visit's
// start line goes out now.
void DoorKit::SetPlayer(int record_number, std::string_view name) {
  player_name = name;
  JournalStart(journal, record_number, name);
}

void DoorKit::ShutDown() {
  BeginEnding();
  if (remote && link.opened()) {
    // The end's output for a caller still there, within the drain's bound; a hang-up
    // found now drops it.
    link.LookNow();
    FlushCaller();
    link.Drain(kLinkDrainMs, Waiter());
    link.Restore();
  }
  Draw();
  console.Close();
  WatchClose(watch, end_how.empty() ? "The visit ended." : end_how);
  for (const std::string& report : held_reports) WriteReportToStderr(report);
  JournalFinish(journal, ExitCodeSoFar());  // the last handler: the code is final
  RemoveSinks();
  StopSupervision();
  phase = RunPhase::kEnded;
}

void DoorKit::SetProgramName(std::string_view name) {
  constexpr size_t kProgramNameMax = 60;
  program_name = std::string(name.substr(0, kProgramNameMax));
  if (started) RefreshStatusNow();
}

void DoorKit::SetStatusColors(int fore, int back) {
  status.attr = StatusAttr(fore, back);
  if (started) RefreshStatusNow();
}

void DoorKit::SetVisitOutcome(const VisitOutcome& outcome) {
  JournalNoteOutcome(journal, outcome);
}
