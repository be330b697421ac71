// The door kit's run, as one object (inside door/ only; the module sees `Door` and
// door/door_kit.h). Its members are the run's state, from StartDoorKit to the end of the
// kit's exit handler; its methods are split by concern, one file each:
//
//   kit_start.cc      start-up and the connection: settings, link, console, listener,
//                     the FOSSIL warning, the RIP probe, the sinks; the exit handler
//   kit_output.cc     the output path: Door's writes, the queue to the caller, the one
//                     flush and frame before every wait, the pauses and the lock step
//   kit_key_wait.cc   the key wait: both sides' keys, the event loop's sleep, a watcher
//   kit_checks.cc     the time limit, the status row's schedule and the idle guard
//   kit_ends.cc       the ends and their messages, and the error reports and notices
//   kit_sysop_keys.cc the sysop's function keys and the chat
//
// The sinks and hooks the kit installs elsewhere (error reports, the lock step, the
// link's write hooks, the exit handler) are plain functions; they reach the run through
// TheKit(), the one object.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "door/chat.h"
#include "door/check_schedule.h"
#include "door/connection_policy.h"
#include "door/console.h"
#include "door/door.h"
#include "door/event_loop.h"
#include "door/journal.h"
#include "door/key_decoder.h"
#include "door/link.h"
#include "door/local_screen.h"
#include "door/status_line.h"
#include "door/watch_listener.h"
#include "hostio/monotonic_clock.h"
#include "hostio/node_settings.h"
#include "hostio/sgr.h"

class DoorKit : public Door {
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

  // Start-up (kit_start.cc).
  void Begin();
  Door& Connect(const NodeSettings& settings, int stdio_in, int stdio_out);
  [[noreturn]] void FailStartup(std::string_view text);
  void ShutDown();

  // What door_kit.h's functions set and read.
  void RefreshStatusNow();
  void SetPlayer(int record_number, std::string_view name);

  bool started = false;
  NodeSettings settings;
  std::string program_name;
  bool local_ansi = false;
  LocalScreen screen;
  StatusLine status;
  std::string node_arg;  // kelvarn-watch: names the listener
  Journal journal;

  // The sinks and hooks (plain functions, for the layers below).
  static bool StopWaitingHook();
  static int64_t WakeForCheckHook();
  static void GuardWaitHook(int watch_fd, int timeout_ms);
  static void ErrorReportHook(const std::string& text);
  static void LocalNoticeHook(const std::string& line);
  static void ShutDownHook();

 private:
  // One key from either side of the conversation.
  struct Input {
    bool from_sysop = false;
    LocalKey key;  // a caller's byte is a kChar
  };

  // kit_start.cc
  ConnectionPlan PlanRun(const NodeSettings& s, int stdio_in) const;
  void OpenLink(const NodeSettings& s, const ConnectionPlan& plan, int stdio_in, int stdio_out);
  void OpenConsoleAt(const std::string& path);
  void OpenConsole(const ConnectionPlan& plan);
  void ApplyDisplayModeThree(const NodeSettings& s);
  void ShowFossilWarning();
  void ProbeRip();

  // kit_output.cc
  void Draw();
  void LocalOutput(std::string_view text);
  void LocalLine(std::string_view text);
  void ShowJournalNotice();
  void FlushCaller();
  void SendToCaller(std::string_view bytes);
  void BeforeWait();
  void PauseAfterOutput(int ms);
  void GuardWait(int watch_fd, int timeout_ms);
  static void BeforeGuardStep(void* data);
  bool StopWaiting();
  int64_t WakeForCheckMs();

  // kit_key_wait.cc
  Input NextInput();
  bool TakeWaitingKey(Input& in);
  void WaitForKeys();
  static void BeforeKeyWait(void* data);
  void AddKeyWaitTo(EventLoop& loop);
  void ReadLocalKeyboard();
  void TendWatcher();
  bool NoKeyCanCome();
  Input KeyTaken(Input in);

  // kit_checks.cc
  int MinutesLeftNow();
  void RefreshStatus(int minutes_left, long long now_ms);
  void ScheduleNextCheck(long long now_ms);
  bool TimeUsedUpAt(long long now);
  void CheckTimeAndStatus();
  void WarnIdle();
  void TendIdleGuard(long long now);
  void BeginIdleSpell();

  // kit_ends.cc
  void NoteEnd(std::string_view how, EndKind kind, int signal = 0, std::string text = {});
  [[noreturn]] void EndCarrierLost();
  [[noreturn]] void EndSendFailed();
  [[noreturn]] void EndAsTimeUsedUp(std::string_view how, EndKind kind);
  [[noreturn]] void EndOutOfTime();
  [[noreturn]] void EndBySysop();
  bool SysopOwnsTheTerminal();
  bool EndHasBegun();
  void CarryOutEnds();
  void ShowErrorReport(const std::string& text);
  void ShowLocalNotice(const std::string& line);

  // kit_sysop_keys.cc
  void HandleSysopKey(LocalKeyKind kind);
  void RunSysopChat();
  ChatKey NextChatKey();

  bool remote = false;
  Link link;
  Console console;
  bool console_is_own_terminal = false;  // error reports wait until it is restored
  bool local_keyboard_ended = false;
  ColorInForce caller_color;
  int adjustment_minutes = 0;   // the sysop's F7 and F8
  long long next_check_ms = 0;  // on the run's clock; the time and status row are looked at then
  bool in_chat = false;
  std::deque<LocalKey> local_keys;
  std::vector<std::string> held_reports;
  std::string player_name;      // answers a watcher's listing
  WatchListener watch;
  std::string end_how;  // how the visit ended, for an attached watcher; first end wins
  IdleSpell idle;       // INACTIVITY in a remote call; off otherwise
};

// The run: one object, reset at each start and at the end of the exit handler.
DoorKit& TheKit();
