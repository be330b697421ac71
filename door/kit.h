// The door kit's run, as one object (inside door/ only; the module sees `DoorRun`,
// door/door_kit.h). It owns the run's state from StartDoorKit to the end of its exit
// handler: the caller's link, the sysop's console, the local screen, the watch listener,
// the journal, the time limit and the idle guard.
//
// Ends: every path only notes a fact (`facts`, or the link's own carrier_lost and
// send_failed); Checkpoint() asks DecideEnd (door/run_end.h) and carries out the one end
// it picks, after each wait and at the top of each of the module's operations. The run's
// phase is one member; once it is past running, no checkpoint ends anything.
//
// What the layers below call back (error reports, local notices, the lock step, the
// link's waits) is handed this object as its context. Its collaborators are handed in
// (door_kit.h, KitSides): the caller's port, the sysop's port and the run's clock, the
// system's descriptors and clock unless a test gives its own.
//
// Its parts call one way: the start and the host layer's sinks, then the module's read
// with the sysop's keys and chat, the key wait, the output path with the checkpoint and
// the end (an end writes its message through that path), the one wait, and the clock
// with its checks, which only notes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/chat.h"
#include "door/check_schedule.h"
#include "door/connection_policy.h"
#include "door/console.h"
#include "door/door_kit.h"
#include "door/event_loop.h"
#include "door/journal.h"
#include "door/key_decoder.h"
#include "door/link.h"
#include "door/local_screen.h"
#include "door/open_line.h"
#include "door/run_clock.h"
#include "door/run_end.h"
#include "door/status_line.h"
#include "door/watch_listener.h"
#include "hostio/monotonic_clock.h"
#include "hostio/node_settings.h"
#include "hostio/sgr.h"

class DoorKit final : public DoorRun {
 public:
  // Door: what the module does.
  void WriteText(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void SetColor(int color) override;
  void ClearScreen() override;
  char ReadKey() override;
  void LocalWrite(std::string_view text) override;
  void LocalNewLine() override;
  void LocalSetColor(int color) override;

  // DoorRun: what the module gives the run.
  const NodeSettings& Settings() const override { return settings; }
  void SetProgramName(std::string_view name) override;
  void SetStatusColors(int fore, int back) override;
  void SetLocalAnsi(bool on) override { local_ansi = on; }
  void SetPlayer(int record_number, std::string_view name) override;
  void SetVisitOutcome(const VisitOutcome& outcome) override;
  const LocalScreen& LocalScreenModel() const override { return screen; }

  // Start-up. Begin installs the kit's exit handler, which holds `self`
  // (this run) until it has run.
  void Begin(std::shared_ptr<DoorKit> self);
  void NoteJournal(const std::string& socket_path, const std::string& node);
  void SetNodeArg(const std::string& arg) { node_arg = arg; }
  // Before Connect: the sides and the clock the run is on in place of the system's.
  void UseSides(const KitSides& sides);
  void Connect(const NodeSettings& settings, int stdio_in, int stdio_out);
  [[noreturn]] void FailStartup(std::string_view text);

 private:
  // One key from either side of the conversation.
  struct Input {
    bool from_sysop = false;
    LocalKey key;  // a caller's byte is a kChar
    bool after_idle_warning = false;  // the first key since the idle guard's warning
  };

  // The connection, start to end.
  ConnectionPlan PlanRun(const NodeSettings& s, int stdio_in) const;
  void OpenLink(const NodeSettings& s, const ConnectionPlan& plan, int stdio_in, int stdio_out);
  void OpenConsoleAt(const std::string& path);
  void OpenConsole(const ConnectionPlan& plan);
  void ApplyDisplayModeThree(const NodeSettings& s);
  void ShowFossilWarning();
  void ProbeRip();
  void ShutDown();
  void ShowJournalNotice();

  // The module's read and the sysop's keys and chat.
  void HandleSysopKey(LocalKeyKind kind);
  void RunSysopChat();
  ChatKey NextChatKey();

  // The key wait and what it supervises: the time, the status row and the idle guard.
  Input NextInput();
  bool TakeWaitingKey(Input& in);
  void WaitForKeys();
  bool NoKeyCanCome() const;
  Input KeyTaken(Input in);
  void CheckTimeAndStatus();
  void WarnIdle();
  void TendIdleGuard(int64_t now);
  void BeginIdleSpell();

  // The host layer's sinks.
  void ShowErrorReport(const std::string& text);
  void ShowLocalNotice(const std::string& line);
  void InstallSinks();
  void RemoveSinks();
  static void ErrorReportHook(void* context, const std::string& text);
  static void LocalNoticeHook(void* context, const std::string& line);
  static void GuardWaitHook(void* context, int watch_fd, int timeout_ms);

  // The output path, the pauses and the lock step, and the end they run into: the one
  // checkpoint and the end carried out.
  void LocalOutput(std::string_view text);
  void LocalLine(std::string_view text);
  void WriteAgain(const OpenLine& line);
  void WriteKitLine(std::string_view text);
  void FlushCaller();
  void SendToCaller(std::string_view bytes);
  void BeforeWait();
  void PauseAfterOutput(int ms);
  void GuardWait(int watch_fd, int timeout_ms);
  void FollowExitChain();
  bool Running() const { return phase == RunPhase::kRunning; }
  void Checkpoint();
  [[noreturn]] void CarryOut(RunEnd end);
  void NoteEnd(std::string_view how, EndKind kind, int signal = 0, std::string text = {});
  void BeginEnding();

  // The run's one wait. Every wait serves the same sources (the caller's
  // link, the console's keys and held output, the watch listener, the signals and the
  // run's next check); a wait differs only in what it waits for. A lock step serves
  // nothing but the signals, its hand-over socket and its deadline.
  enum class WaitKind { kKey, kRoomToWrite, kMoment, kLockStep };
  struct WaitFor {
    WaitKind kind = WaitKind::kKey;
    const BytePort* port = nullptr;  // room to write: the link's
    int fd = -1;                     // a lock step: its socket
    int64_t until_ms = -1;           // on MonotonicClockMs; -1: none
  };
  void Wait(const WaitFor& what);
  void AddRunSources(EventLoop& loop);
  void TendAfterWait(const WaitFor& what);
  void Draw();
  LinkWaiter Waiter();
  static void LinkWaitHook(void* context, const BytePort* write_port, int64_t until_ms);
  static bool StopWaitingHook(void* context);
  void ReadLocalKeyboard();
  void ActOnSysopKeysWhileWriting();
  void TendWatcher();

  // The clock and its checks: the time limit, the status row and the signals, noted.
  int MinutesLeftNow() const;
  void RefreshStatus(int minutes_left, int64_t now_ms);
  void RefreshStatusNow();
  void ScheduleNextCheck(int64_t now_ms);
  void LookAtTime(int64_t now);
  void NoteSignals();
  bool SysopOwnsTheTerminal() const;
  bool EndDueDuringWrite();

  static constexpr int kMinutesPerSysopKey = 5;  // F7 and F8

  RunClock* clock = &SystemRunClock();  // the run's clock; the deadlines count on it
  BytePort* caller_port = nullptr;      // a test's caller in place of the descriptors
  BytePort* sysop_port = nullptr;       // a test's sysop in place of CONSOLE
  RunPhase phase = RunPhase::kRunning;
  EndFacts facts;
  bool started = false;
  NodeSettings settings;
  std::string program_name;
  bool local_ansi = false;
  LocalScreen screen;
  StatusLine status;
  std::string node_arg;  // kelvarn-watch: names the listener
  Journal journal;
  bool remote = false;
  Link link;
  Console console;
  bool console_is_own_terminal = false;  // error reports wait until it is restored
  bool local_keyboard_ended = false;
  ColorInForce caller_color;
  OpenLine open_line;  // what the caller's current line holds, for a prompt written again
  int adjustment_minutes = 0;   // the sysop's F7 and F8
  int64_t next_check_ms = 0;  // on the run's clock; the time and status row are looked at then
  bool in_chat = false;
  std::deque<LocalKey> local_keys;
  std::vector<std::string> held_reports;
  std::string player_name;      // answers a watcher's listing
  WatchListener watch;
  bool watch_listen_tried = false;  // opened at the first wait that serves it
  std::string end_how;  // how the visit ended, for an attached watcher; first end wins
  IdleSpell idle;       // INACTIVITY in a remote call; off otherwise
};
