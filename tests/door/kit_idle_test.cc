// The idle guard in-process: a scripted run whose clock passes each wait's whole time
// (or up to the next key, typed when it is due), against every wake-up of the wait, what
// the caller had been sent at each, and when the run ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/check_schedule.h"
#include "tests/support/kit_script.h"

namespace {

const std::string kWarning = "Are you still there? Press a key within a minute, or the game ends.";
// The warning's line, in colour 15 from the grey in force and back, at the start of a line.
const std::string kWarningFromGrey = "\x1b[1;37m" + kWarning + "\r\n\x1b[0m";
// The end's line, the same way, then the end's own line end.
std::string IdleEndFromGrey(int minutes) {
  return "\x1b[1;37m" + IdleEndText(minutes) + "\r\n\x1b[0m\r\n";
}


TEST(KitIdle, WarnsAMinuteBeforeItEndsTheCallAsTimeUsedUp) {
  struct Case {
    const char* name;
    int minutes;
    bool status_on;
    std::vector<int> sleeps;  // every wake-up of the wait, and nothing else
    std::vector<std::string> heard;
    int64_t ended_at_ms;
  };
  const Case cases[] = {
      {"five minutes", 5, true, {60000, 60000, 60000, 60000, 60000}, {"240000: " + kWarningFromGrey},
       300000},
      {"five minutes, status line off", 5, false, {60000, 60000, 60000, 60000, 60000},
       {"240000: " + kWarningFromGrey}, 300000},
      {"one minute: the warning after half of it", 1, true, {30000, 30000},
       {"30000: " + kWarningFromGrey}, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitScript s;
    s.clock_runs_on = true;
    s.settings.InactivityMinutes = c.minutes;
    s.settings.StatusLineOn = c.status_on;
    bool returned = false;
    int code = s.Run([&](DoorRun& door) {
      door.ReadKey();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    EXPECT_EQ(s.sleeps, c.sleeps);
    EXPECT_EQ(s.heard, c.heard);
    EXPECT_EQ(s.ended_at_ms, c.ended_at_ms);
    EXPECT_EQ(s.caller_got, kWarningFromGrey + IdleEndFromGrey(c.minutes))
        << "the end says why, then ends as the time used up does";
    std::string window = s.WindowAtEnd();
    size_t at = window.find(kWarning);
    ASSERT_NE(at, std::string::npos) << window;
    int row = static_cast<int>(std::count(window.begin(), window.begin() + at, '\n'));
    EXPECT_EQ(ScreenCell(s.screen_at_end, row, 0).attr, 0x0F);
    EXPECT_EQ(s.screen_at_end.attr, 0x07) << "the local colour is put back";
  }
}

TEST(KitIdle, TheColorInForceIsPutBackAfterTheWarning) {
  KitScript s;
  s.clock_runs_on = true;
  s.settings.InactivityMinutes = 2;
  s.Run([&](DoorRun& door) {
    door.SetColor(14);
    door.WriteText("Your command : ");
    door.LocalSetColor(2);  // the sysop's screen has a colour of its own now
    door.ReadKey();
  });
  EXPECT_EQ(s.caller_got, "\x1b[1;33mYour command : \r\n\x1b[37m" + kWarning + "\r\n\x1b[33m" +
                              "\x1b[37m" + IdleEndText(2) + "\r\n\x1b[33m\r\n");
  EXPECT_EQ(s.screen_at_end.attr, 0x02);
}

TEST(KitIdle, AKeyFromEitherSideStartsTheIdleTimeAgain) {
  KitScript s;
  s.clock_runs_on = true;
  s.settings.InactivityMinutes = 2;
  s.steps = {
      At(30000, Sysop(kF1)),    // the sysop's F1: a key, though never returned
      At(80000, Caller("x")),   // before the warning, due at 1:30 since F1
      At(170000, Caller("y")),  // after the warning at 2:20, before the end
  };
  char first = 0;
  char second = 0;
  int code = s.Run([&](DoorRun& door) {
    first = door.ReadKey();  // 0:00 to 1:20
    // 1:20: warned at 2:20; "y" at 2:50 only says the caller is there; warned again
    // at 3:50, ended at 4:50
    second = door.ReadKey();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.next_step, s.steps.size());
  EXPECT_EQ(first, 'x');
  EXPECT_EQ(second, 0) << "the key after the warning answered the read";
  std::vector<std::string> warnings;
  for (const std::string& heard : s.heard) warnings.push_back(heard.substr(0, heard.find(':')));
  EXPECT_EQ(warnings, (std::vector<std::string>{"140000", "230000"}));
  EXPECT_EQ(s.ended_at_ms, 290000);
}

// A key that lands while the kit is busy with the warning (the warning's own writes look
// at the link first and take it in) is taken at once, not left waiting through a sleep;
// as the first key after the warning it answers nothing.
TEST(KitIdle, AKeyThatArrivesWithTheWarningIsTakenAtOnce) {
  KitScript s;
  s.clock_runs_on = true;
  s.settings.InactivityMinutes = 2;
  // The caller types as the kit looks at the clock for the fourth time after its sleep to
  // the warning (the watcher's minutes left, the watcher, the keyboard, the check): after
  // the wait and the top of the key wait have looked at the link, when it finds the
  // warning due.
  s.typed_at_look = "k";
  s.look_until_typed = 4;
  bool returned = false;
  int code = s.Run([&](DoorRun& door) {
    door.ReadKey();
    returned = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(returned) << "the key after the warning answered the read";
  // Taken at the warning, the idle time began again then: warned at 3:00, ended at 4:00.
  // A key left through the sleep would have been taken at 2:00 and ended the call at 4:00.
  EXPECT_EQ(s.ended_at_ms, 180000);
  EXPECT_NE(s.caller_got.find(kWarning), std::string::npos) << "the warning was due all the same";
}

// The first key after the warning says the caller is there: the prompt is written again,
// as it stood, and only the next key answers it.
TEST(KitIdle, TheFirstKeyAfterTheWarningOnlyBringsThePromptBack) {
  KitScript s;
  s.settings.InactivityMinutes = 2;
  s.steps = {At(70000, Caller(" ")), At(75000, Caller("r"))};
  char key = 0;
  int code = s.Run([&](DoorRun& door) {
    WritePrompt(door);
    key = door.ReadKey();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(key, 'r');
  EXPECT_EQ(s.heard, (std::vector<std::string>{
                         "0: \x1b[32m\r\n" + kPromptBytes,
                         "60000: \r\n\x1b[1;37m" + kWarning + "\r\n\x1b[0;32m",
                         "70000: " + kPromptBytes,
                     }));
  EXPECT_EQ(s.ended_at_ms, 75000);
}

TEST(KitIdle, TelnetCommandsAndTheRipAnswerAreNoKeys) {
  KitScript s;
  s.clock_runs_on = true;
  s.settings.InactivityMinutes = 2;
  s.settings.Telnet = TelnetSetting::kOn;
  s.settings.DisplayMode = 1;  // the RIP probe at start-up, whose answer is on its way
  s.CallerTypes("RIPSCRIP015400");
  const std::string nop = "\xff\xf1";
  const std::string will_naws = "\xff\xfb\x1f";
  const std::string subnegotiation("\xff\xfa\x18\x00xterm\xff\xf0", 10);
  s.steps = {
      At(20000, Caller(nop)),
      At(50000, Caller(will_naws)),  // refused, and still no key
      At(70000, Caller(subnegotiation)),
      At(100000, Caller(nop)),
  };
  bool returned = false;
  int code = s.Run([&](DoorRun& door) {
    door.ReadKey();
    returned = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(returned);
  EXPECT_EQ(s.next_step, s.steps.size());
  EXPECT_EQ(s.ended_at_ms, 120000) << "counted from the wait's start all the same";
  const std::string offer_and_probe("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\x1b[!", 15);
  const std::string naws_refused = "\xff\xfe\x1f";
  EXPECT_EQ(s.caller_got, offer_and_probe + naws_refused + kWarningFromGrey + IdleEndFromGrey(2));
}

TEST(KitIdle, WithoutTheKeywordOrInALocalCallAWaitEndsNothing) {
  struct Case {
    const char* name;
    int minutes;
    bool status_on;
    bool local;
  };
  const Case cases[] = {
      {"no INACTIVITY", 0, true, false},
      {"no INACTIVITY, status line off", 0, false, false},
      {"INACTIVITY 5 in a local call", 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitScript s;
    s.settings.InactivityMinutes = c.minutes;
    s.settings.StatusLineOn = c.status_on;
    s.settings.LocalMode = c.local;
    s.steps = {At(6 * 60000, c.local ? Sysop("k") : Caller("k"))};
    char key = 0;
    int code = s.Run([&](DoorRun& door) { key = door.ReadKey(); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(s.ran_out);
    EXPECT_EQ(key, 'k') << "six minutes without a key";
    EXPECT_EQ(s.caller_got.find(kWarning), std::string::npos);
    EXPECT_EQ(s.WindowAtEnd().find(kWarning), std::string::npos);
    EXPECT_EQ(s.ended_at_ms, 6 * 60000);
  }
}

}  // namespace
