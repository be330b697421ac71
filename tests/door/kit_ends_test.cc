// The kit's ends in-process, as tables: what each side types and when, the clock's
// ticks and the caller's hang-up, against the bytes the caller got, the sysop's screen
// and the exit code. One thread, no sleeps: whenever the run would sleep, the next step
// of the row happens instead (its wait lets time pass on the script's clock), both sides
// read what came, and a step that lets time pass moves the clock by the wait's whole
// timeout. The caller and the sysop are scripted ports: no socket, no terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostio/end_module.h"
#include "tests/support/kit_script.h"

namespace {

struct Row {
  const char* name;
  int minutes_left;
  int inactivity;
  std::vector<KitStep> steps;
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
    KitScript s;
    s.steps = row.steps;
    s.caller_reads = row.caller_reads;
    s.caller_port.window = 4096;
    s.settings.MinutesLeft = row.minutes_left;
    s.settings.InactivityMinutes = row.inactivity;
    std::string screen;
    int code = s.Run([&](DoorRun& run) {
      if (row.first_screen > 0) run.WriteText(std::string(row.first_screen, 'x'));
      for (;;) {
        run.WriteLine("Your command : ");
        run.ReadKey();
      }
    });
    for (int r = 0; r < kScreenRows; ++r) screen += ScreenRowText(s.screen_at_end, r) + "\n";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(s.ran_out) << "the run never ended by itself";
    EXPECT_EQ(s.next_step, s.steps.size()) << "every step was taken";
    EXPECT_TRUE(s.caller_got.ends_with(row.caller_ends_with)) << s.caller_got;
    if (row.screen_shows.empty()) {
      EXPECT_EQ(screen.find(dropped), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(row.screen_shows), std::string::npos) << screen;
    }
    EXPECT_EQ(s.pauses, row.pauses);
  }
}

TEST(KitEnds, SignalsDuringTheExitHandlersAreOnlyNoted) {
  KitScript s;
  std::string after;
  int code = s.Run([&](DoorRun& door) {
    InstallExitHandler([&door, &after] {
      ::kill(::getpid(), SIGTERM);
      ::kill(::getpid(), SIGHUP);
      door.WriteLine("saved");  // never throws now
      after = "went on";
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after, "went on");
  EXPECT_EQ(s.caller_got, "saved\r\n");
}

}  // namespace
