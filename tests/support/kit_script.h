// The door kit run in-process on a script, for table tests: one thread, no sleeps.
//
// By default the run is handed fakes: the caller and the sysop are ports without
// descriptors (tests/support/fake_port.h) and the script is the run's clock
// (door/run_clock.h). Whenever the run would sleep (its wait lets time pass on the
// clock), both sides' output is read and the script's next step happens instead: a side
// types, the clock moves by the wait's whole timeout, the caller hangs up, a signal
// comes. A step due at a time lets each sleep's time pass until it is due. Once the
// steps are done the run is ended (SIGTERM) and ran_out says so, unless the clock is
// let run on by itself.
//
// OnDescriptors runs the same script on the system's sides instead, for what only a
// descriptor has: the caller on a socket pair in place of standard input/output, the
// sysop on a pseudo-terminal given as CONSOLE. The script is still the run's clock, but a
// wait on descriptors sleeps in the kernel, so there the supervisor's process-wide test
// sleep (ScopedSleep) is what hands the wait's time to the script.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/door_kit.h"
#include "door/local_screen.h"
#include "door/run_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/function_keys.h"
#include "tests/support/process.h"


struct KitStep {
  enum Kind { kTick, kCaller, kSysop, kHangUp, kSignal } kind;
  std::string bytes;  // what a side types
  int signal = 0;     // sent with a hang-up, or alone
  int64_t at_ms = -1;  // >= 0: due that long after the body began, time passing until then
};
KitStep Tick();
KitStep Caller(std::string bytes);
KitStep Sysop(std::string bytes);
KitStep HangUp(int with_signal = 0);
KitStep Signal(int number);
KitStep At(int64_t ms, KitStep step);

// The system's sides: socket_type SOCK_SEQPACKET keeps each write the run makes apart
// (caller_writes), as the fake caller always does.
struct OnDescriptors {
  int socket_type = SOCK_STREAM;
};

class KitScript {
 public:
  // Settings as a BBS gives them for a remote caller with an hour left, no RIP probe.
  KitScript();
  explicit KitScript(OnDescriptors sides);
  ~KitScript();
  KitScript(const KitScript&) = delete;
  KitScript& operator=(const KitScript&) = delete;

  // Starts the kit, installs an exit handler (run before the kit's, as the module's
  // would) that keeps the screen, then runs body and ends the module with 0.
  int Run(const std::function<void(DoorRun&)>& body);

  // In a body: bytes typed now, the caller gone, and the clock moved.
  void CallerTypes(const std::string& bytes);
  void SysopTypes(const std::string& bytes);
  void CallerHangsUp();
  void Advance(int64_t ms) { now_ms += ms; }
  std::string StatusRow() const { return ScreenRowText(run->LocalScreenModel(), kStatusRow); }

  // The window's rows (the status row left out), one line each.
  std::string WindowAtEnd() const;

  NodeSettings settings;
  std::vector<KitStep> steps;
  bool caller_reads = true;       // false: the caller takes nothing until the run ends
  bool clock_runs_on = false;     // once the steps are done, each sleep's time passes
  // Not empty: at the body's first sleep, armed to be typed by the caller at the
  // clock's look_until_typed-th look after it (a key landing in the middle of a pass).
  std::string typed_at_look;
  int look_until_typed = 0;
  // Called at each of the body's sleeps, before the step (the caller's doings that are
  // no key: a flood, a trickle of reading, another node's lock); true: that was the
  // sleep, no step is taken and no time passes.
  std::function<bool(KitScript&)> at_each_sleep;
  int64_t now_ms = 1000000;
  // The fakes (unused on descriptors).
  FakePort caller_port;
  FakePort sysop_port;
  // On descriptors: the sysop's pseudo-terminal, the run's end of the socket pair and the
  // caller's (-1 once hung up).
  std::unique_ptr<Pty> console;
  int program_side = -1;
  int caller = -1;

  // What came of the run.
  std::shared_ptr<DoorRun> run;
  std::string caller_got;
  // One per write (on descriptors with SOCK_SEQPACKET only), "(pause)" at each pause.
  std::vector<std::string> caller_writes;
  LocalScreen screen_at_end;
  std::vector<int> pauses;          // the fixed pauses asked for
  std::vector<int> sleeps;          // each sleep's timeout after the body began
  std::vector<std::string> heard;   // "<ms since the body began>: <bytes>", at each sleep
  int64_t ended_at_ms = -1;         // since the body began, when the exit chain ran
  size_t next_step = 0;
  bool ran_out = false;
  bool slept_for_ever = false;      // a sleep without a bound when nothing more was due

 private:
  friend struct KitScriptSeams;
  // The script as the run's clock.
  class Clock final : public RunClock {
   public:
    explicit Clock(KitScript& script) : script_(script) {}
    // A look may type a key armed to land mid-pass: the script's doing, not the clock's.
    int64_t NowMs() const override { return script_.Look(); }
    void Pause(int ms) override { script_.Pause(ms); }
    void LetTimePass(int timeout_ms) override { script_.Sleep(timeout_ms); }

   private:
    KitScript& script_;
  };
  int RunOnFakes(const std::function<void()>& chain);
  int RunOnDescriptors(const std::function<void()>& chain);
  void Sleep(int timeout_ms);
  int64_t Look();
  void TakeStep(const KitStep& step);
  void ReadCaller();
  void Pause(int ms);
  bool fakes_ = true;
  bool messages_ = false;
  Clock clock_{*this};
  int64_t Elapsed() const { return now_ms - body_began_ms_; }
  int64_t body_began_ms_ = 0;
  bool in_body_ = false;
  bool look_armed_ = false;
};

// The prompt a read waits under, from a line of its own in colour 2: "Your command : [E] "
// with the E in light green; kPromptBytes is what the caller gets of it.
void WritePrompt(Door& door);
inline const std::string kPromptBytes = "Your command : [\x1b[1;32mE\x1b[0;32m] ";
