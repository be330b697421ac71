#include "door/door_kit.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include "door/chat.h"
#include "door/check_schedule.h"
#include "door/connection_policy.h"
#include "door/console.h"
#include "door/journal.h"
#include "door/key_decoder.h"
#include "door/link.h"
#include "hostio/sgr.h"
#include "door/startup_error.h"
#include "door/status_line.h"
#include "door/supervisor.h"
#include "door/terminal_open.h"
#include "door/watch_listener.h"
#include "hostio/control_chars.h"
#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/local_notice.h"

namespace {

constexpr int kProgramNameMax = 60;
constexpr int kFossilWarningMs = 1500;
constexpr int kSysopEndPauseMs = 500;
constexpr int kMinutesPerSysopKey = 5;
constexpr char kEnter = 13;
constexpr std::string_view kCarrierDropped = "Carrier Dropped, returning to BBS.";
constexpr std::string_view kSysopTerminated =
    "The SYSOP has terminated the game and is returning you to the BBS!";
// The idle guard's warning, a minute before its end, in its own colour on a line of its own.
constexpr int kIdleWarningColor = 15;
constexpr std::string_view kIdleWarning =
    "Are you still there? Press a key within a minute, or the game ends.";

class KitDoor : public Door {
 public:
  void WriteText(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void SetColor(int color) override;
  void ClearScreen() override;
  char ReadKey() override;
  void LocalWrite(std::string_view text) override;
  void LocalNewLine() override;
  void LocalSetColor(int color) override;
};

// One key from either side of the conversation.
struct Input {
  bool from_sysop = false;
  LocalKey key;  // a caller's byte is a kChar
};

// The run's state, from StartDoorKit to the end of the kit's exit handler.
struct Kit {
  bool started = false;
  NodeSettings settings;
  bool remote = false;
  Link link;
  Console console;
  bool console_is_own_terminal = false;  // error reports wait until it is restored
  bool local_keyboard_ended = false;
  LocalScreen screen;
  StatusLine status;
  ColorInForce caller_color;
  std::string program_name;
  bool local_ansi = false;
  int adjustment_minutes = 0;  // the sysop's F7 and F8
  long long next_check_ms = 0;  // monotonic; the time and status row are looked at then
  bool in_chat = false;
  std::deque<LocalKey> local_keys;
  std::vector<std::string> held_reports;
  // kelvarn-watch: the node argument names the listener; the rest answers a listing.
  std::string node_arg;
  std::string player_name;
  WatchListener watch;
  std::string end_how;  // how the visit ended, for an attached watcher; first end wins
  Journal journal;
  IdleSpell idle;       // INACTIVITY in a remote call; off otherwise
};

Kit g_kit;
KitDoor g_door;

void Draw() { ConsoleDraw(g_kit.console, g_kit.screen); }

void LocalOutput(std::string_view text) {
  if (g_kit.local_ansi) {
    ScreenWriteAnsi(g_kit.screen, text);
  } else {
    ScreenWritePlain(g_kit.screen, text);
  }
}

// A kit line on the local screen, starting on a line of its own.
void LocalLine(std::string_view text) {
  if (g_kit.screen.col != 0) ScreenNewLine(g_kit.screen);
  ScreenWritePlain(g_kit.screen, text);
  ScreenNewLine(g_kit.screen);
}

// The first end noted is the one an attached watcher is told of, and the journal's.
void NoteEnd(std::string_view how, EndKind kind, int signal = 0, std::string text = {}) {
  if (g_kit.end_how.empty()) g_kit.end_how = how;
  JournalNoteEnd(g_kit.journal, VisitEnd{kind, signal, std::move(text)});
}

// Output still waiting for a caller who is gone is dropped. The sysop's screen is drawn
// by the kit's exit handler.
[[noreturn]] void EndCarrierLost() {
  NoteEnd("Carrier dropped.", EndKind::kCarrierLost);
  g_kit.link.pending.clear();
  ScreenNewLine(g_kit.screen);
  ScreenWritePlain(g_kit.screen, kCarrierDropped);
  ScreenNewLine(g_kit.screen);
  EndModule(0);
}

[[noreturn]] void EndSendFailed() {
  NoteEnd("The caller's link stopped taking output.", EndKind::kOutputNotTaken);
  g_kit.link.pending.clear();
  EndModule(0);
}

// In a remote call whose console is the program's own terminal, the controlling
// terminal is the sysop's, not the caller's (a DEVICE is opened without becoming it).
bool SysopOwnsTheTerminal() { return g_kit.remote && g_kit.console_is_own_terminal; }

// True once the exit handlers run. From then on the caller's link serves only the end:
// no more answers to the caller's negotiation, and no write waits on the caller before
// the last, bounded drain, so saving and marking never wait on a caller who does not read.
bool EndHasBegun() {
  if (!ExitHandlersRunning()) return false;
  if (g_kit.remote && !g_kit.link.ending) LinkBeginEnd(g_kit.link);
  return true;
}

// Carries out what signals and the link have noted since the last look. Does nothing
// once the exit handlers run.
void CarryOutEnds() {
  if (EndHasBegun()) return;
  // In a remote call the carrier test comes first: its poll also lets pending signals in.
  bool carrier = !g_kit.remote || LinkCarrierPresent(g_kit.link);
  SignalEnd signal = g_kit.remote ? SignalsSeen() : SignalsNoted();
  if (signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal()) {
    // The sysop's window closed: the console finds its terminal gone and turns headless;
    // the caller, on a link of its own, plays on.
    ForgetTerminalHangup();
    signal = SignalsNoted();
  }
  if (signal == SignalEnd::kHangup || signal == SignalEnd::kTerminalHangup) EndCarrierLost();
  if (g_kit.remote) {
    if (g_kit.link.send_failed) EndSendFailed();
    if (!carrier) EndCarrierLost();
  }
  if (signal == SignalEnd::kStop) {
    NoteEnd("The run was stopped by a signal.", EndKind::kSignal, StopSignal());
    EndModule(0);
  }
}

bool TimeUsedUpAt(long long now);
[[noreturn]] void EndOutOfTime();

// Asked after every wait of a write to the caller: true when an end is due, a signal's
// or the time limit's (looked at when it can change, as in a key wait).
bool StopWaiting() {
  if (ExitHandlersRunning()) return false;
  SignalEnd signal = SignalsNoted();
  if (signal != SignalEnd::kNone &&
      !(signal == SignalEnd::kTerminalHangup && SysopOwnsTheTerminal())) {
    return true;
  }
  long long now = MonotonicMs();
  return now >= g_kit.next_check_ms && TimeUsedUpAt(now);
}

// How long a write to the caller may wait before the time limit is due for a look.
int64_t WakeForCheckMs() {
  if (g_kit.next_check_ms == LLONG_MAX) return -1;
  return std::max(0LL, g_kit.next_check_ms - MonotonicMs());
}

// Sends the caller's pending output.
void FlushCaller() {
  if (!g_kit.remote || g_kit.link.pending.empty()) return;
  if (g_kit.link.carrier_lost || g_kit.link.send_failed) {
    g_kit.link.pending.clear();
    return;
  }
  EndHasBegun();
  LinkWriteResult result = LinkFlush(g_kit.link, LinkWaitHooks{StopWaiting, WakeForCheckMs});
  if (ExitHandlersRunning()) return;
  if (result == LinkWriteResult::kFailed) EndSendFailed();
  if (result == LinkWriteResult::kInterrupted) {
    CarryOutEnds();
    if (TimeUsedUpAt(MonotonicMs())) EndOutOfTime();  // no signal's end: the time limit's
  }
}

// The caller's side of an output; the carrier has been tested by the caller of this. The
// bytes wait for the next wait (or until 4 KiB are waiting), so a screen leaves whole.
void SendToCaller(std::string_view bytes) {
  if (!g_kit.remote || g_kit.link.carrier_lost || g_kit.link.send_failed) return;
  LinkQueue(g_kit.link, bytes);
  if (g_kit.link.pending.size() >= kLinkPendingMax) FlushCaller();
}

// Before every wait: what the caller has not been sent and what the sysop has not been
// shown go out now, once.
void BeforeWait() {
  FlushCaller();
  Draw();
}

// The kit's fixed pauses and the lock-file guard's steps.
void PauseAfterOutput(int ms) {
  BeforeWait();
  PauseMs(ms);
}

int MinutesLeftNow() {
  return MinutesRemaining(g_kit.settings, MonotonicMs(), g_kit.adjustment_minutes);
}

void RefreshStatus(int minutes_left, long long now_ms) {
  StatusFacts facts;
  facts.caller_name = g_kit.settings.CallerName;
  facts.program_name = g_kit.program_name;
  facts.node = g_kit.settings.NodeNumber;
  facts.minutes_left = minutes_left;
  StatusRefresh(g_kit.status, g_kit.screen, facts, now_ms);
}

// The next look at the time and the status row: when what they show can change.
void ScheduleNextCheck(long long now_ms) {
  CheckFacts facts;
  facts.status_on = g_kit.settings.StatusLineOn;
  facts.start_ms = g_kit.settings.StartClock;
  facts.now_ms = now_ms;
  if (g_kit.status.help_until_ms >= 0) {
    facts.help_left_ms = std::max(0LL, g_kit.status.help_until_ms - now_ms);
  }
  facts.idle_left_ms = MsUntilIdleStep(g_kit.idle, now_ms);
  facts.watch_dcd = g_kit.remote && g_kit.link.watch_dcd;
  int64_t until = MsUntilNextCheck(facts);
  g_kit.next_check_ms = until < 0 ? LLONG_MAX : now_ms + until;
}

// Time used up, and the idle guard's end, which looks the same to both sides.
[[noreturn]] void EndAsTimeUsedUp(std::string_view how, EndKind kind) {
  NoteEnd(how, kind);
  g_door.WriteLine("");
  EndModule(0);
}

[[noreturn]] void EndOutOfTime() {
  EndAsTimeUsedUp("The caller's time ran out.", EndKind::kTimeUsedUp);
}

// One line of its own to both sides; the colours in force on each side are put back.
void WarnIdle() {
  const ColorInForce caller_color = g_kit.caller_color;
  const uint8_t local_attr = g_kit.screen.attr;
  g_door.WriteLine("");
  g_door.SetColor(kIdleWarningColor);
  g_door.WriteLine(kIdleWarning);
  g_door.SetColor(caller_color.fore);
  g_kit.screen.attr = local_attr;
  g_kit.idle.warned = true;
}

// The idle guard's warning and end, when due. Once the exit handlers run it does nothing.
void TendIdleGuard(long long now) {
  if (ExitHandlersRunning()) return;
  switch (IdleStepDue(g_kit.idle, now)) {
    case IdleStep::kEnd:
      EndAsTimeUsedUp("The caller typed nothing for too long.", EndKind::kIdle);
    case IdleStep::kWarn:
      WarnIdle();
      break;
    case IdleStep::kNone:
      break;
  }
}

// The time limit and the status row at now, both only with the status line on; true
// when fewer than one minute is left. Also what a write's wait looks at.
bool TimeUsedUpAt(long long now) {
  int left = 1;
  if (g_kit.settings.StatusLineOn) {
    left = MinutesLeftNow();
    RefreshStatus(left, now);
  }
  ScheduleNextCheck(now);
  return left < 1;
}

// The time limit and the status row, and the idle guard.
void CheckTimeAndStatus() {
  long long now = MonotonicMs();
  if (TimeUsedUpAt(now) && !ExitHandlersRunning()) EndOutOfTime();
  TendIdleGuard(now);
  ScheduleNextCheck(now);
}

// A key wait about to sleep with no key waiting: an idle spell begins once what the
// caller is owed has been sent, so a slow link's output does not count as idle time.
void BeginIdleSpell() {
  if (g_kit.idle.minutes <= 0 || g_kit.idle.running) return;
  FlushCaller();
  long long now = MonotonicMs();
  IdleSpellBegin(g_kit.idle, now);
  ScheduleNextCheck(now);
}

// A key from either side ends the spell; the next wait begins another.
Input KeyTaken(Input in) {
  IdleSpellEnd(g_kit.idle);
  return in;
}

[[noreturn]] void EndBySysop() {
  NoteEnd("The sysop ended the game.", EndKind::kSysopF10);
  g_door.WriteLine("");
  g_door.WriteLine("");
  g_door.SetColor(15);
  g_door.WriteText(kSysopTerminated);
  PauseAfterOutput(kSysopEndPauseMs);
  EndModule(0);
}

void RunSysopChat();

// F1, F2, F7, F8 and F10; never passed on as keys.
void HandleSysopKey(LocalKeyKind kind) {
  switch (kind) {
    case LocalKeyKind::kF1:
      StatusShowHelp(g_kit.status, g_kit.screen, MonotonicMs());
      ScheduleNextCheck(MonotonicMs());
      break;
    case LocalKeyKind::kF2:
      if (!g_kit.in_chat) RunSysopChat();
      break;
    case LocalKeyKind::kF7:
      g_kit.adjustment_minutes += kMinutesPerSysopKey;
      CheckTimeAndStatus();
      break;
    case LocalKeyKind::kF8:
      g_kit.adjustment_minutes -= kMinutesPerSysopKey;
      CheckTimeAndStatus();
      break;
    case LocalKeyKind::kF10:
      if (!ExitHandlersRunning()) EndBySysop();
      break;
    case LocalKeyKind::kChar:
      break;
  }
}

// A key read that can never be answered during the exit handlers (the caller is gone,
// the keyboard ended) gets Enter rather than waiting for ever.
bool NoKeyCanCome() {
  if (!ExitHandlersRunning()) return false;
  if (SignalsNoted() != SignalEnd::kNone) return true;
  if (g_kit.remote) return g_kit.link.carrier_lost || g_kit.link.send_failed;
  return g_kit.local_keyboard_ended || ConsoleKeyFd(g_kit.console) < 0;
}

// Takes in what the sysop has typed, without waiting.
void ReadLocalKeyboard() {
  std::vector<LocalKey> keys;
  long long now = MonotonicMs();
  bool ended = false;
  ConsoleReadKeys(g_kit.console, now, keys, &ended);
  if (ended) g_kit.local_keyboard_ended = true;
  ConsoleKeyTimeout(g_kit.console, now, keys);
  for (const LocalKey& key : keys) g_kit.local_keys.push_back(key);
}

// A watcher's comings and goings, after every wait of a key read. Its terminal becomes
// the console exactly as a CONSOLE path would; when it leaves (or its terminal stops
// taking output) the run goes on headless.
void TendWatcher(const pollfd* fds, int count) {
  WatchFacts facts;
  facts.caller_name = g_kit.settings.CallerName;
  facts.player_name = g_kit.player_name;
  facts.minutes_left = MinutesLeftNow();
  facts.console_free = g_kit.console.headless;
  WatchEvents events = WatchNoteEvents(g_kit.watch, fds, count, MonotonicMs(), facts);
  if (events.watcher_left) {
    ConsoleClose(g_kit.console);
    ConsoleOpenHeadless(g_kit.console);
  }
  if (events.terminal_fd.valid()) {
    ConsoleAdopt(g_kit.console, std::move(events.terminal_fd), events.utf8);
    Draw();
  }
  if (WatchAttached(g_kit.watch) && g_kit.console.headless) WatchDrop(g_kit.watch);
}

// Waits until either side has typed something; the sysop's key first when both have.
// Supervises the while: ends, carrier, and the time and status row when they can change.
Input NextInput() {
  for (;;) {
    ReadLocalKeyboard();
    CarryOutEnds();
    if (!g_kit.local_keys.empty()) {
      Input in{true, g_kit.local_keys.front()};
      g_kit.local_keys.pop_front();
      return KeyTaken(in);
    }
    if (g_kit.remote && !g_kit.link.input.empty()) {
      Input in{false, LocalKey{LocalKeyKind::kChar, g_kit.link.input.front()}};
      g_kit.link.input.erase(0, 1);
      return KeyTaken(in);
    }
    if (NoKeyCanCome()) return Input{true, LocalKey{LocalKeyKind::kChar, kEnter}};
    // The end of a local call's keyboard input is its lost carrier; it is carried out
    // when a key is needed, so the keys typed before it, and what they bring on the
    // screen, still count.
    if (!g_kit.remote && g_kit.local_keyboard_ended) EndCarrierLost();

    BeginIdleSpell();
    if (MonotonicMs() >= g_kit.next_check_ms) CheckTimeAndStatus();
    BeforeWait();
    // A console that failed in that draw took a local call's only keyboard with it.
    if (!g_kit.remote && g_kit.console.failed) continue;
    // The checks and their output look at the link before they write, and may have
    // taken in a key: it is taken now, never left waiting through a sleep.
    if (g_kit.remote && !g_kit.link.input.empty()) continue;

    pollfd fds[4 + kWatchPollFdsMax];  // the link's two, keys, a held console, the watch
    int link_count = 0;
    if (g_kit.remote && !g_kit.link.carrier_lost) link_count = LinkPollFds(g_kit.link, fds);
    int count = link_count;
    int key_fd = ConsoleKeyFd(g_kit.console);
    if (key_fd >= 0) fds[count++] = pollfd{key_fd, POLLIN, 0};
    // A console that holds its output is drawn again once it takes output; never waited on.
    int held_fd = ConsoleHeldFd(g_kit.console);
    if (held_fd >= 0) fds[count++] = pollfd{held_fd, POLLOUT, 0};
    // Asleep until a key, a signal, a hang-up, or the next check (-1: none due).
    long long now = MonotonicMs();
    long long timeout = -1;
    if (g_kit.next_check_ms != LLONG_MAX) {
      timeout = std::clamp(g_kit.next_check_ms - now, 0LL, 1LL * kLongestCheckMs);
    }
    auto wake_by = [&timeout](long long ms) {
      if (ms >= 0) timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    wake_by(ConsoleKeyWaitMs(g_kit.console, now));
    if (link_count > 0) wake_by(LinkWaitMs(g_kit.link));
    int watch_at = count;
    count += WatchPollFds(g_kit.watch, fds + count);
    wake_by(WatchWaitMs(g_kit.watch, now));

    int ready = WaitForEvents(fds, static_cast<nfds_t>(count), static_cast<int>(timeout));
    if (ready >= 0 && link_count > 0) LinkNoteEvents(g_kit.link, fds, link_count);
    // The program's own terminal was resized: drawn whole before the next wait. (A
    // CONSOLE path or a watcher's terminal gets no SIGWINCH; its size is read each frame.)
    if (TakeResize() && g_kit.console_is_own_terminal) ConsoleRedrawWhole(g_kit.console);
    TendWatcher(fds + watch_at, count - watch_at);
  }
}

// The next key of the chat; the sysop's function keys are handled on the way.
ChatKey NextChatKey() {
  for (;;) {
    if (g_kit.remote && !g_kit.link.input.empty() && g_kit.local_keys.empty() &&
        g_kit.link.input.front() == kEsc) {
      size_t sequence = CallerEscapeLength(g_kit.link.input);
      if (sequence > 0) {
        g_kit.link.input.erase(0, sequence);
        continue;
      }
    }
    Input in = NextInput();
    if (in.key.kind != LocalKeyKind::kChar) {
      HandleSysopKey(in.key.kind);
      continue;
    }
    return ChatKey{in.from_sysop ? ChatSide::kSysop : ChatSide::kCaller, in.key.ch};
  }
}

void RunSysopChat() {
  g_kit.in_chat = true;
  struct ChatFlag {
    ~ChatFlag() { g_kit.in_chat = false; }
  } reset;
  RunChat(g_door, g_kit.caller_color.fore, NextChatKey);
  // The closing line gets a frame of its own on the sysop's screen: the module's next
  // screen may clear it before the next wait.
  Draw();
}

void ShowErrorReport(const std::string& text) {
  NoteEnd("The visit ended with an error: " + text, EndKind::kError, 0, text);
  LocalLine(text);
  if (g_kit.console_is_own_terminal) {
    g_kit.held_reports.push_back(text);
  } else {
    WriteReportToStderr(text);
  }
}

// The one notice is a missing shared file, after which the run ends.
void ShowLocalNotice(const std::string& line) {
  JournalNoteEnd(g_kit.journal, {EndKind::kMissingFile, 0, line});
  LocalLine(line);
}

// A lock-file step through the one wait, so an ending signal or a lost carrier ends a
// run that waits for another node's lock (once the exit handlers run, only noted). The
// output waiting goes out first, as before every wait.
void GuardWaitSeeingEnds(int watch_fd, int timeout_ms) {
  BeforeWait();
  pollfd watch{watch_fd, POLLIN, 0};
  WaitForEvents(&watch, watch_fd >= 0 ? 1 : 0, timeout_ms);
  CarryOutEnds();
}

void ShutDownKit() {
  if (g_kit.remote && g_kit.link.opened) {
    // The end's output for a caller still there, within the drain's bound; a hang-up
    // found now drops it.
    LinkBeginEnd(g_kit.link);
    LinkCarrierPresent(g_kit.link);
    FlushCaller();
    LinkDrain(g_kit.link);
    LinkRestore(g_kit.link);
  }
  Draw();
  ConsoleClose(g_kit.console);
  WatchClose(g_kit.watch, g_kit.end_how.empty() ? "The visit ended." : g_kit.end_how);
  for (const std::string& report : g_kit.held_reports) WriteReportToStderr(report);
  JournalFinish(g_kit.journal, ExitCodeSoFar());  // the last handler: the code is final
  SetErrorReportSink(WriteReportToStderr);
  SetLocalNoticeSink(nullptr);
  SetGuardWait(nullptr);
  StopSupervision();
  g_kit = Kit{};
}

// Supervision and the kit's exit handler, before anything else of the run.
void BeginKit() {
  g_kit = Kit{};
  StartSupervision();
  InstallExitHandler(ShutDownKit);
}

// A start-up error ends a run that has read its configuration in the journal too.
[[noreturn]] void FailStartup(std::string_view text) {
  JournalNoteEnd(g_kit.journal, {EndKind::kStartupError, 0, std::string(text)});
  StartupError(text);
}

void OpenLink(const NodeSettings& s, const ConnectionPlan& plan, int stdio_in, int stdio_out) {
  LinkOptions options;
  options.speed = s.LockedBaud != 0 ? s.LockedBaud : s.BaudRate;
  options.keep_line = s.KeepFossil;
  options.telnet = plan.telnet;
  if (plan.link == LinkChoice::kStdio) {
    LinkOpenStdio(g_kit.link, stdio_in, stdio_out, options);
  } else if (!LinkOpenDevice(g_kit.link, plan.device_path, options)) {
    FailStartup(CannotOpenText(plan.device_path, errno));
  }
}

void OpenConsoleAt(const std::string& path) {
  if (!ConsoleOpen(g_kit.console, path)) FailStartup(CannotOpenText(path, errno));
  g_kit.console_is_own_terminal = path.empty();
}

void OpenConsole(const ConnectionPlan& plan) {
  switch (plan.console) {
    case ConsoleChoice::kHeadless: ConsoleOpenHeadless(g_kit.console); break;
    case ConsoleChoice::kOwnTerminal: OpenConsoleAt(""); break;
    case ConsoleChoice::kPath: OpenConsoleAt(plan.console_path); break;
  }
}

// Who is where (door/connection_policy.h); standard input is looked at only when asked.
ConnectionPlan PlanRun(const NodeSettings& s, int stdio_in) {
  RunFacts facts;
  facts.remote = g_kit.remote;
  facts.stdin_is_terminal = [stdio_in] { return ::isatty(stdio_in) == 1; };
  facts.stdio_is_tcp = [stdio_in] { return IsTcpSocket(stdio_in); };
  return PlanConnection(s.Device, s.Console, s.Telnet, facts);
}

std::string SystemName() {
  utsname name;
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

void ApplyDisplayModeThree(const NodeSettings& s) {
  std::string bytes = RequestColor(g_kit.caller_color, s.StatusFore);
  if (!bytes.empty() && s.LocalColor) ScreenSetForeground(g_kit.screen, s.StatusFore);
  if (s.StatusBack >= 1 && s.StatusBack <= 7) {
    g_kit.caller_color.back = s.StatusBack;
    bytes += BackgroundSequence(s.StatusBack);
    if (s.LocalColor) ScreenSetBackground(g_kit.screen, s.StatusBack);
  }
  CarryOutEnds();
  SendToCaller(bytes);
}

Door& ConnectKit(const NodeSettings& settings, int stdio_in, int stdio_out) {
  const NodeSettings& s = g_kit.settings = settings;
  g_kit.remote = !s.LocalMode;
  g_kit.idle.minutes = g_kit.remote ? s.InactivityMinutes : 0;
  g_kit.journal.caller = s.CallerName;
  ConnectionPlan plan = PlanRun(s, stdio_in);
  if (plan.error) FailStartup(*plan.error);
  if (plan.link != LinkChoice::kNone) OpenLink(s, plan, stdio_in, stdio_out);
  OpenConsole(plan);
  // Without a listener (the name is taken, say) the run simply cannot be watched.
  if (!g_kit.node_arg.empty()) WatchListen(g_kit.watch, g_kit.node_arg);

  g_kit.screen.mono = !s.LocalColor;
  g_kit.status.on = s.StatusLineOn;
  g_kit.status.attr = StatusAttr(s.StatusFore, s.StatusBack);
  ScreenClearAll(g_kit.screen);
  if (s.LocalScreenOff) ScreenShowLocalOff(g_kit.screen, "", g_kit.status.attr);
  RefreshStatus(MinutesLeftNow(), MonotonicMs());
  g_kit.started = true;

  if (g_kit.remote && s.UseFossil && !s.KeepFossil && !g_kit.link.line_settings_applied) {
    ScreenNewLine(g_kit.screen);
    LocalLine("Fossil was not initialized properly! You should change to INTERNAL");
    LocalLine("communications routines.");
    PauseAfterOutput(kFossilWarningMs);
  }
  if (g_kit.remote && s.DisplayMode != 5) {
    Draw();  // the probe's write carries the caller's pending output with it
    LinkProbeRip(g_kit.link, kRipProbeMs, LinkWaitHooks{StopWaiting, WakeForCheckMs});
    CarryOutEnds();
  }
  LocalLine("Running under " + SystemName());
  if (s.DisplayMode == 3) ApplyDisplayModeThree(s);

  SetErrorReportSink(ShowErrorReport);
  SetLocalNoticeSink(ShowLocalNotice);
  SetGuardWait(GuardWaitSeeingEnds);
  return g_door;
}

}  // namespace

void KitDoor::WriteText(std::string_view text) {
  CarryOutEnds();
  SendToCaller(text);
  if (!g_kit.settings.LocalScreenOff) LocalOutput(text);
}

void KitDoor::WriteLine(std::string_view text) {
  CarryOutEnds();
  std::string bytes(text);
  bytes += "\r\n";
  SendToCaller(bytes);
  if (!g_kit.settings.LocalScreenOff) {
    LocalOutput(text);
    ScreenNewLine(g_kit.screen);
  }
}

void KitDoor::SetColor(int color) {
  std::string bytes = RequestColor(g_kit.caller_color, color);
  if (bytes.empty()) return;
  if (g_kit.settings.LocalColor) ScreenSetForeground(g_kit.screen, color);
  CarryOutEnds();
  SendToCaller(bytes);
}

void KitDoor::ClearScreen() {
  CarryOutEnds();
  SendToCaller("\x1b[2J");
  if (g_kit.settings.LocalScreenOff) {
    ScreenShowLocalOff(g_kit.screen, g_kit.program_name, g_kit.status.attr);
  } else {
    ScreenClearWindow(g_kit.screen);
  }
}

char KitDoor::ReadKey() {
  CarryOutEnds();
  CheckTimeAndStatus();
  for (;;) {
    Input in = NextInput();
    if (in.key.kind != LocalKeyKind::kChar) {
      bool chat = in.key.kind == LocalKeyKind::kF2 && !g_kit.in_chat;
      HandleSysopKey(in.key.kind);
      if (chat) return kKeyAfterChat;
      continue;
    }
    if (in.key.ch == 1 || in.key.ch == 14) continue;
    return in.key.ch;
  }
}

void KitDoor::LocalWrite(std::string_view text) { LocalOutput(text); }

void KitDoor::LocalNewLine() { ScreenNewLine(g_kit.screen); }

void KitDoor::LocalSetColor(int color) { ScreenSetForeground(g_kit.screen, color); }

Door& StartDoorKit(const std::vector<std::string>& args) {
  BeginKit();
  NodeSettings settings;
  std::optional<std::string> error = ReadStartupSettings(args, settings);
  // Set when the configuration was read, even if the drop file then failed.
  g_kit.journal.socket_path = settings.Journal;
  if (!args.empty()) g_kit.journal.node = args[0];
  if (error) FailStartup(*error);
  g_kit.node_arg = args[0];
  return ConnectKit(settings, STDIN_FILENO, STDOUT_FILENO);
}

Door& StartDoorKitFrom(const NodeSettings& settings, int stdio_in, int stdio_out) {
  BeginKit();
  g_kit.journal.socket_path = settings.Journal;
  g_kit.journal.node = std::to_string(settings.NodeNumber);
  return ConnectKit(settings, stdio_in, stdio_out);
}

const NodeSettings& DoorSettings() { return g_kit.settings; }

void SetProgramName(std::string_view name) {
  g_kit.program_name = std::string(name.substr(0, kProgramNameMax));
  if (!g_kit.started) return;
  RefreshStatus(MinutesLeftNow(), MonotonicMs());
}

void SetStatusColors(int fore, int back) {
  g_kit.status.attr = StatusAttr(fore, back);
  if (!g_kit.started) return;
  RefreshStatus(MinutesLeftNow(), MonotonicMs());
}

void SetLocalAnsi(bool on) { g_kit.local_ansi = on; }

void SetPlayer(int record_number, std::string_view name) {
  g_kit.player_name = name;
  JournalStart(g_kit.journal, record_number, name);
}

void SetVisitOutcome(const VisitOutcome& outcome) { JournalNoteOutcome(g_kit.journal, outcome); }

const LocalScreen& DoorLocalScreen() { return g_kit.screen; }
