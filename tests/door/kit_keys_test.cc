// Keys from both sides and the sysop's keys, in-process on a scripted run: what a read
// returns, what the status row shows as the clock moves, and the chat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/chat.h"
#include "hostio/control_chars.h"
#include "tests/support/kit_script.h"

namespace {

// The number of reads is the number of bytes that should come through: the caller's seven bytes
// less Ctrl-A and Ctrl-N make five, with the cursor key counting as three. In the last row both
// sides have a key waiting, so the order of the result shows whose is taken first.
TEST(KitKeys, WhatAReadReturns) {
  struct Case {
    const char* name;
    std::string caller_typed;
    std::string sysop_typed;
    int reads;
    std::string keys;
  };
  const Case cases[] = {
      // Ctrl-A and Ctrl-N are swallowed from either side; a cursor key is its bytes.
      {"exactly, from the caller", "a\x01\x1b[A\x0e\r", "", 5, "a\x1b[A\r"},
      {"exactly, from the sysop", "", "\x01z\x0e\r", 2, "z\r"},
      {"the sysop's key first when both sides have one", "c", "s", 2, "sc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitScript s;
    std::string keys;
    int code = s.Run([&](DoorRun& door) {
      if (!c.caller_typed.empty()) s.CallerTypes(c.caller_typed);
      if (!c.sysop_typed.empty()) s.SysopTypes(c.sysop_typed);
      for (int i = 0; i < c.reads; ++i) keys += door.ReadKey();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(s.caller_got, "") << "keys are not echoed";
  }
}

// F7 and F8 act inside the read and are not returned, so a plain key follows them to let the read
// finish.
TEST(KitKeys, SysopTimeKeysMoveTheTimeOnTheStatusRow) {
  KitScript s;
  s.Run([&](DoorRun& door) {
    door.SetProgramName("Kelvarn");
    s.CallerTypes("x");
    door.ReadKey();
    EXPECT_NE(s.StatusRow().find("Time: 60"), std::string::npos) << s.StatusRow();
    EXPECT_EQ(s.StatusRow().substr(0, 13), "SAMPLE CALLER");
    EXPECT_NE(s.StatusRow().find("Kelvarn - Node 1"), std::string::npos);
    s.SysopTypes(kF7 + kF7 + kF8 + "k");
    EXPECT_EQ(door.ReadKey(), 'k');
    // Two F7 and one F8 come to five minutes more: 60 becomes 65.
    EXPECT_NE(s.StatusRow().find("Time: 65"), std::string::npos) << s.StatusRow();
    // The 59 seconds do not count as a minute yet, so 65 becomes 62. The read that follows gives
    // the run a key wait in which to look at the clock before the row is checked.
    s.Advance((3 * 60 + 59) * 1000);  // three whole minutes gone
    s.CallerTypes("y");
    door.ReadKey();
    EXPECT_NE(s.StatusRow().find("Time: 62"), std::string::npos) << s.StatusRow();
  });
  EXPECT_EQ(s.caller_got, "") << "the sysop's keys never reach the caller";
}

TEST(KitKeys, TimeTakenAwayPastWhatIsLeftShowsNone) {
  KitScript s;
  s.settings.MinutesLeft = 3;
  bool returned = false;
  int code = s.Run([&](DoorRun& door) {
    door.SetProgramName("Kelvarn");
    s.SysopTypes(kF8);
    door.ReadKey();
    returned = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(returned) << "the time is used up";
  // The run is over by now, so the row comes from the screen kept at its end. All ten columns are
  // compared, so a negative time would not pass.
  std::string status = ScreenRowText(s.screen_at_end, kStatusRow);
  EXPECT_EQ(status.substr(70, 10), "  Time: 0 ") << status;
}

// The keys typed meanwhile do not take the help line away; the clock does. It still stands at 9
// seconds and is gone at 9 + 1.5 = 10.5.
TEST(KitKeys, HelpLineStandsForTenSeconds) {
  KitScript s;
  s.Run([&](DoorRun& door) {
    s.SysopTypes(kF1 + "a");
    door.ReadKey();
    EXPECT_EQ(s.StatusRow().substr(0, 17), "F1 Help  F2 Chat ");
    s.Advance(9000);
    s.CallerTypes("b");
    door.ReadKey();
    EXPECT_EQ(s.StatusRow().substr(0, 17), "F1 Help  F2 Chat ");
    s.Advance(1500);
    s.CallerTypes("c");
    door.ReadKey();
    EXPECT_EQ(s.StatusRow().substr(0, 13), "SAMPLE CALLER");
  });
}

TEST(KitKeys, StatusLineOffIsNeverDrawn) {
  KitScript s;
  s.settings.StatusLineOn = false;
  s.Run([&](DoorRun& door) {
    door.SetProgramName("Kelvarn");
    s.SysopTypes(kF1 + kF7 + "a");
    door.ReadKey();
    // Naming the program, F1 and F7 each change what the row would show, yet all 80 columns stay
    // blank.
    EXPECT_EQ(s.StatusRow(), std::string(80, ' '));
  });
}

// A key is already waiting in each row, so a read that does not return shows that the time is
// checked before the key is handed over. One minute lasts through second 59 and is used up at 60.
// With the status line off, even 0 minutes end nothing.
TEST(KitKeys, TimeLimitEndsTheCallAtAKeyWait) {
  struct Case {
    const char* name;
    int16_t minutes_left;
    bool status_on;
    int seconds_gone;
    bool ends;
  };
  const Case cases[] = {
      {"no minutes left", 0, true, 0, true},
      {"negative minutes", -3, true, 0, true},
      {"one minute left", 1, true, 59, false},
      {"the minute used up", 1, true, 60, true},
      {"status line off: no limit", 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitScript s;
    s.settings.MinutesLeft = c.minutes_left;
    s.settings.StatusLineOn = c.status_on;
    bool returned = false;
    int code = s.Run([&](DoorRun& door) {
      s.Advance(c.seconds_gone * 1000);
      s.CallerTypes("k");
      door.ReadKey();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(returned, !c.ends);
    // When the time ends the call, the caller gets a bare line end and no message.
    EXPECT_EQ(s.caller_got, c.ends ? "\r\n" : "");
  }
}


// Each step happens when the run would otherwise sleep, so the whole chat takes place inside the
// first ReadKey. An Esc might be the start of a cursor key, which is why the lone one needs the
// Tick after it before it closes the chat.
TEST(KitKeys, ChatShowsBothSidesAnswersNothingAndThePromptIsWrittenAgain) {
  KitScript s;
  s.steps = {
      Sysop(kF2),
      Caller("hi\x1b[A\r"),  // a cursor key does not end the chat
      Sysop("yo\x7fu"),
      Caller(std::string(1, kEsc)),
      Tick(),          // an Esc alone is the whole key once its moment is over
      Caller("\x03n"),  // the caller's own Ctrl-C is a key like any other
  };
  std::string keys;
  s.Run([&](DoorRun& door) {
    WritePrompt(door);
    keys += door.ReadKey();
    keys += door.ReadKey();
  });
  EXPECT_FALSE(s.ran_out);
  EXPECT_EQ(s.next_step, s.steps.size());
  // Nothing typed in the chat comes back as a key; the two reads get the bytes typed after it
  // closed.
  EXPECT_EQ(keys, "\x03n");
  // The caller's text is in colour 32 and the sysop's in 33. The sysop's DEL goes out as
  // backspace, space, backspace, wiping the "o" before "u" is written. The closing part resets to
  // plain green, the colour in force when the prompt was first written.
  const std::string expected =
      "\x1b[32m\r\n" + kPromptBytes + "\r\n\x1b[1;36m" + std::string(kChatOpening) +
      "\r\n\r\n" + "\x1b[32mhi\r\n" + "\x1b[33myo\b \bu" + "\r\n\x1b[36m" +
      std::string(kChatClosing) + "\r\n\x1b[0;32m" + kPromptBytes;
  EXPECT_EQ(s.caller_got, expected);
  const LocalScreen& screen = s.screen_at_end;
  std::string window = s.WindowAtEnd();
  EXPECT_NE(window.find("hi"), std::string::npos);
  EXPECT_NE(window.find("yu "), std::string::npos);
  // The sysop's screen ends as the caller's does: the prompt below the closing line, in
  // its own colours.
  int last = kWindowRows - 1;
  // Goes up past the blank rows to the last one with text, so the checks do not depend on how many
  // rows the chat filled.
  while (last > 0 && ScreenRowText(screen, last).find_first_not_of(' ') == std::string::npos) {
    --last;
  }
  EXPECT_EQ(ScreenRowText(screen, last).substr(0, 19), "Your command : [E] ");
  EXPECT_EQ(ScreenRowText(screen, last - 1).substr(0, 32), std::string(kChatClosing));
  EXPECT_EQ(ScreenCell(screen, last, 0).attr, 0x02);
  // Column 16 is the E of "[E]", in bright green, while the prompt's first letter is in plain
  // green.
  EXPECT_EQ(ScreenCell(screen, last, 16).attr, 0x0A);
  EXPECT_EQ(screen.attr, 0x02);
}

}  // namespace

namespace {

TEST(KitKeys, TheRipAnswerAtStartUpIsNoKey) {
  KitScript s;
  s.settings.DisplayMode = 1;
  // Typed before the run starts, so the answer is already there when the start-up probe looks for
  // it. The "k" comes from inside the run, after start-up, and must be the first key read.
  s.CallerTypes("RIPSCRIP015400");
  std::string key;
  s.Run([&](DoorRun& door) {
    s.CallerTypes("k");
    key += door.ReadKey();
  });
  EXPECT_EQ(s.caller_got, "\x1b[!");
  EXPECT_EQ(key, "k") << "the reply is not taken as keys";
}

}  // namespace
