// The kit's ends in-process, as tables: what each side types and when, the clock's
// ticks and the caller's hang-up, against the bytes the caller got, the sysop's screen
// and the exit code. One thread, no sleeps: whenever the run would sleep, the next step
// of the row happens instead (the supervisor's test sleep), both sides read what came,
// and a step that lets time pass moves the run's clock by the wait's whole timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/door_kit.h"
#include "door/event_loop.h"
#include "door/supervisor.h"
#include "hostio/end_module.h"
#include "tests/support/process.h"

namespace {

const std::string kF8 = "\x1b[19~";
const std::string kF10 = "\x1b[21~";

struct Step {
  enum Kind { kTick, kCaller, kSysop, kHangUp, kSignal } kind;
  std::string bytes;  // what a side types
  int signal = 0;
};
Step Tick() { return {Step::kTick, "", 0}; }
Step Caller(std::string bytes) { return {Step::kCaller, std::move(bytes), 0}; }
Step Sysop(std::string bytes) { return {Step::kSysop, std::move(bytes), 0}; }
Step HangUp(int with_signal = 0) { return {Step::kHangUp, "", with_signal}; }
Step Signal(int number) { return {Step::kSignal, "", number}; }

// The one run the test sleep drives (the seam is a plain function).
struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  int64_t now_ms = 1000000;
  int caller = -1;        // the caller's end of the socket pair
  int sysop = -1;         // the console's master side
  std::string caller_got;
  std::string sysop_got;
  bool caller_reads = true;  // false: the caller takes nothing until the run ends
  bool ran_out = false;
};
Script* g_script = nullptr;

int64_t ScriptClock() { return g_script->now_ms; }

void Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

void ScriptSleep(int timeout_ms) {
  Script& s = *g_script;
  if (s.caller_reads || ExitHandlersRunning()) Drain(s.caller, s.caller_got);
  Drain(s.sysop, s.sysop_got);
  if (ExitHandlersRunning()) return;  // the end's own waits: the caller reads, nothing more
  if (s.next == s.steps.size()) {
    // The row's end never came: end the run rather than wait for ever.
    s.ran_out = true;
    ::raise(SIGTERM);
    return;
  }
  const Step& step = s.steps[s.next++];
  switch (step.kind) {
    case Step::kTick:
      if (timeout_ms > 0) s.now_ms += timeout_ms;
      break;
    case Step::kCaller: WriteAll(s.caller, step.bytes); break;
    case Step::kSysop: WriteAll(s.sysop, step.bytes); break;
    case Step::kHangUp:
      ::close(s.caller);
      s.caller = -1;
      if (step.signal != 0) ::raise(step.signal);
      break;
    case Step::kSignal: ::raise(step.signal); break;
  }
}

std::vector<int> g_pauses;
void RecordPause(int ms) { g_pauses.push_back(ms); }

struct Row {
  const char* name;
  int minutes_left;
  int inactivity;
  std::vector<Step> steps;
  std::string caller_ends_with;  // the last bytes the caller got
  std::string screen_shows;      // on some row of the sysop's screen ("" for none)
  std::vector<int> pauses;
  size_t first_screen = 0;     // bytes written before the first prompt
  bool caller_reads = true;
};

TEST(KitEnds, EachEndFromWhatTheSidesDidAndTheClock) {
  const std::string prompt = "Your command : \r\n";
  const std::string dropped = "Carrier Dropped, returning to BBS.";
  const std::string sysop_end =
      "\r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!";
  // The prompt ended its line, so the guard's lines need no line end before them.
  const std::string warning =
      "\x1b[1;37mAre you still there? Press a key within a minute, or the game ends.\r\n"
      "\x1b[0m";
  const std::string idle_end =
      "\x1b[1;37mYou typed nothing for 2 minutes; the game is over for today.\r\n\x1b[0m\r\n";
  const Row rows[] = {
      {"the caller hangs up at a prompt", 30, 0, {HangUp()}, prompt, dropped, {}},
      {"the BBS sends SIGHUP", 30, 0, {Signal(SIGHUP)}, prompt, dropped, {}},
      {"SIGTERM: silent", 30, 0, {Signal(SIGTERM)}, prompt, "", {}},
      {"keys from both sides, then a hang-up", 30, 0,
       {Caller("a"), Sysop("b"), HangUp()}, prompt + prompt + prompt, dropped, {}},
      {"a hang-up outweighs a stop that came with it", 30, 0,
       {HangUp(SIGTERM)}, prompt, dropped, {}},
      {"the sysop's F10", 30, 0, {Sysop(kF10)}, sysop_end, "terminated the game", {500}},
      {"F8 takes the last minutes away", 5, 0, {Sysop(kF8)}, prompt + "\r\n", "", {}},
      {"the time runs out at the minute", 1, 0, {Tick()}, prompt + "\r\n", "", {}},
      {"idle: warned, then ended a minute later, saying why", 30, 2, {Tick(), Tick()},
       prompt + warning + idle_end, "Are you still there?", {}},
      // The key only says the caller is there: it answers nothing and brings the prompt
      // back (this one is its line end alone, so nothing shows).
      {"idle: a key after the warning starts again", 30, 2,
       {Tick(), Caller("k"), Tick(), Tick()}, prompt + warning + warning + idle_end, "", {}},
      // The caller has stopped reading while a screen waits to go: the sysop's F10 still
      // acts, the rest of the screen is given up, and the end's message goes in the drain.
      {"F10 while a write waits on a caller who stopped reading", 30, 0, {Sysop(kF10)},
       sysop_end, "terminated the game", {500}, 1 << 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Pty console;
    Script script;
    script.steps = row.steps;
    script.caller = fds[1];
    script.caller_reads = row.caller_reads;
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    script.sysop = console.master;
    g_script = &script;
    g_pauses.clear();
    NodeSettings settings;
    settings.ComPort = 1;
    settings.BaudRate = 38400;
    settings.LocalMode = false;
    settings.MinutesLeft = row.minutes_left;
    settings.InactivityMinutes = row.inactivity;
    settings.StartClock = script.now_ms;
    settings.CallerName = "SAMPLE CALLER";
    settings.DisplayMode = 5;
    settings.Console = {ConsoleKind::kPath, console.slave_path};
    std::string screen;
    int code;
    {
      ScopedExitChain chain;
      ScopedClock clock(ScriptClock);
      ScopedSleep sleep(ScriptSleep);
      ScopedPause pause(RecordPause);
      code = RunWithExitChain([&] {
        std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, fds[0], fds[0]);
        InstallExitHandler([run, &screen] {
          for (int r = 0; r < kScreenRows; ++r) screen += ScreenRowText(run->LocalScreenModel(), r) + "\n";
        });
        if (row.first_screen > 0) run->WriteText(std::string(row.first_screen, 'x'));
        for (;;) {
          run->WriteLine("Your command : ");
          run->ReadKey();
        }
      });
    }
    if (script.caller >= 0) Drain(script.caller, script.caller_got);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(script.ran_out) << "the run never ended by itself";
    EXPECT_EQ(script.next, script.steps.size()) << "every step was taken";
    EXPECT_TRUE(script.caller_got.ends_with(row.caller_ends_with)) << script.caller_got;
    if (row.screen_shows.empty()) {
      EXPECT_EQ(screen.find(dropped), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(row.screen_shows), std::string::npos) << screen;
    }
    EXPECT_EQ(g_pauses, row.pauses);
    if (script.caller >= 0) ::close(script.caller);
    ::close(fds[0]);
    g_script = nullptr;
  }
}

}  // namespace
