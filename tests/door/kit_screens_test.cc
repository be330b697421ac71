// What the module's writes and the run's own lines give each side, in-process: each row
// is what the module does (and what the sides did first) against the caller's bytes,
// cells of the sysop's screen at the end, the fixed pauses and the exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/local_notice.h"
#include "tests/support/kit_script.h"
#include "tests/support/terminal_modes.h"

namespace {

const std::string kDropped = "Carrier Dropped, returning to BBS.";
const std::string kSysopEnd =
    "\r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!";

// A cell range of the screen at the end: text at (row, col); col < 0: anywhere on the
// row; row < 0: anywhere in the window. attr >= 0: the first cell's, under attr_mask.
struct Shows {
  int row;
  int col;
  std::string text;
  int attr = -1;
  int attr_mask = 0xFF;
  bool absent = false;
};
Shows Nowhere(std::string text, int row = -1) { return {row, -1, std::move(text), -1, 0xFF, true}; }

struct Row {
  const char* name;
  std::function<void(NodeSettings&)> settings;
  std::function<void(KitScript&, DoorRun&)> body;
  std::string caller_got;  // every byte the caller got
  std::vector<Shows> screen;
  bool returns = true;  // the body ran to its end (no end of the run inside it)
  std::vector<int> pauses = {};
  int code = 0;
  std::vector<KitStep> steps = {};  // whenever the run would sleep
  std::string caller_typed_first = "";  // before the run starts
};

void NoSettings(NodeSettings&) {}

void CheckScreen(const KitScript& s, const Shows& want) {
  SCOPED_TRACE(want.text);
  std::string window = s.WindowAtEnd();
  if (want.row < 0) {
    EXPECT_EQ(window.find(want.text) != std::string::npos, !want.absent) << window;
    return;
  }
  std::string row = ScreenRowText(s.screen_at_end, want.row);
  if (want.col < 0) {
    EXPECT_EQ(row.find(want.text) != std::string::npos, !want.absent) << row;
    return;
  }
  EXPECT_EQ(row.substr(static_cast<size_t>(want.col), want.text.size()), want.text) << window;
  if (want.attr >= 0) {
    EXPECT_EQ(ScreenCell(s.screen_at_end, want.row, want.col).attr & want.attr_mask, want.attr);
  }
}

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KitScript s;
    row.settings(s.settings);
    s.steps = row.steps;
    s.CallerTypes(row.caller_typed_first);
    bool returned = false;
    int code = s.Run([&](DoorRun& door) {
      row.body(s, door);
      returned = true;
    });
    EXPECT_EQ(code, row.code);
    EXPECT_FALSE(s.ran_out) << "the run waited for something no row step gave";
    EXPECT_EQ(returned, row.returns);
    EXPECT_EQ(s.caller_got, row.caller_got);
    for (const Shows& want : row.screen) CheckScreen(s, want);
    EXPECT_EQ(s.pauses, row.pauses);
    EXPECT_EQ(s.next_step, row.steps.size()) << "every step was taken";
  }
}

TEST(KitScreens, TheModulesWritesOnBothSides) {
  auto colour_row = [](const char* name, bool mono, bool ansi, int attr, std::string row1) {
    return Row{name, [mono](NodeSettings& s) { s.LocalColor = !mono; },
               [ansi](KitScript&, DoorRun& door) {
                 door.SetLocalAnsi(ansi);
                 door.SetColor(14);
                 door.WriteText("A\x1b[5Cshown");
               },
               "\x1b[1;33mA\x1b[5Cshown",
               // row 1: below "Running under ..."
               {{1, 0, row1, attr}}};
  };
  RunRows({
      {"text, lines, colours (the one in force writes nothing) and a clear", NoSettings,
       [](KitScript&, DoorRun& door) {
         door.WriteText("Hello");
         door.WriteLine(" there");
         door.SetColor(7);
         door.SetColor(14);
         door.SetColor(14);
         door.SetColor(2);
         door.ClearScreen();
         door.WriteLine("");
       },
       "Hello there\r\n\x1b[1;33m\x1b[0;32m\x1b[2J\r\n", {}},
      colour_row("colour, ANSI interpreted", false, true, 0x0E, "A     shown"),
      colour_row("MONO keeps the colour it had", true, true, 0x07, "A     shown"),
      colour_row("plain: ESC is a glyph", false, false, 0x0E, "A\x1b["),
      {"local-only writes never reach the caller", NoSettings,
       [](KitScript&, DoorRun& door) {
         door.LocalSetColor(2);
         door.LocalWrite("Kelvarn Version 1.0");
         door.LocalNewLine();
         door.WriteText("both");
       },
       "both",
       {{1, 0, "Kelvarn Version 1.0", 0x02},
        {2, 0, "both", 0x02}}},  // the local colour, not the kit's
      {"local screen off: only the name after a clear; the local writer still writes",
       [](NodeSettings& s) { s.LocalScreenOff = true; },
       [](KitScript&, DoorRun& door) {
         door.SetProgramName("Kelvarn");
         door.SetStatusColors(14, 1);
         door.ClearScreen();
         door.WriteLine("the conversation");
         door.LocalWrite("local writer still writes");
       },
       "\x1b[2J" "the conversation\r\n",
       {Nowhere("the conversation"), {9, -1, "Kelvarn"},
        {11, 25, "Local screen mode turned off."}, {-1, -1, "local writer still writes"}}},
      {"reports and notices show on the sysop's screen only", NoSettings,
       [](KitScript&, DoorRun&) {
         LocalNotice("player.dat does not exist!");
         FailDos(2, FileOp::Open, "player.dat");
       },
       "",
       {{-1, -1, "player.dat does not exist!"}, {-1, -1, "Error 2 opening player.dat"}},
       false, {}, 2},
      {"the start-up line, and no program name: nothing centred", NoSettings,
       [](KitScript&, DoorRun&) {}, "",
       {{0, 0, "Running under "}, Nowhere("Node", kStatusRow)}},
      {"a long program name is cut to 60", NoSettings,
       [](KitScript&, DoorRun& door) { door.SetProgramName(std::string(70, 'N')); }, "",
       {{kStatusRow, -1, std::string(60, 'N') + " - No"},
        Nowhere(std::string(61, 'N'), kStatusRow)}},
      {"FOSSIL asked for on a line that cannot be set: a warning and its pause",
       [](NodeSettings& s) { s.UseFossil = true; }, [](KitScript&, DoorRun&) {}, "",
       {{-1, -1, "Fossil was not initialized properly! You should change to INTERNAL"},
        {-1, -1, "communications routines."}},
       true, {1500}},
      {"XFOSSIL reports nothing",
       [](NodeSettings& s) {
         s.UseFossil = true;
         s.KeepFossil = true;
       },
       [](KitScript&, DoorRun&) {}, "", {Nowhere("Fossil")}},
      // Row 0 "Running under ...", row 1 "prompt", row 2 empty, row 3 the message.
      {"the sysop's F10 at a key wait", NoSettings,
       [](KitScript& s, DoorRun& door) {
         door.WriteText("prompt");
         s.SysopTypes(kF10);
         door.ReadKey();
       },
       "prompt" + kSysopEnd, {{3, 0, "The SYSOP has te", 15, 0x0F}}, false, {500}},
  });
}

TEST(KitScreens, DisplayModeThreeStartsInTheStatusColors) {
  struct Case {
    const char* name;
    uint8_t fore, back;
    std::string at_start;
    std::string after_green;  // SetColor(2) afterwards
  };
  const Case cases[] = {
      {"yellow on blue", 14, 1, "\x1b[1;33m\x1b[44m", "\x1b[0;32;44m"},
      {"grey on red: no foreground change", 7, 4, "\x1b[41m", "\x1b[32m"},
      {"background 0 changes nothing", 14, 0, "\x1b[1;33m", "\x1b[0;32m"},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    rows.push_back({c.name,
                    [c](NodeSettings& s) {
                      s.DisplayMode = 3;  // not 5: the RIP probe's ESC [ ! comes first
                      s.StatusFore = c.fore;
                      s.StatusBack = c.back;
                    },
                    [](KitScript&, DoorRun& door) { door.SetColor(2); },
                    "\x1b[!" + c.at_start + c.after_green, {}, true, {}, 0, {},
                    // the probe's answer is there at once: its wait is on the real clock
                    "RIPSCRIP015400"});
  }
  RunRows(rows);
}

// What ends the run at a key wait, or before a write, with nothing sent: the caller's
// hang-up and SIGHUP say so on the sysop's screen, the stops do not.
TEST(KitScreens, AnEndBeforeAnythingWasSent) {
  auto at_key_wait = [](std::function<void(KitScript&)> cause) {
    return [cause](KitScript& s, DoorRun& door) {
      cause(s);
      door.ReadKey();
    };
  };
  auto signal = [](int number) { return [number](KitScript&) { ::kill(::getpid(), number); }; };
  RunRows({
      {"the caller hung up", NoSettings,
       at_key_wait([](KitScript& s) { s.caller_port.EndInput(); }), "",
       {{-1, -1, kDropped}}, false},
      {"SIGHUP", NoSettings, at_key_wait(signal(SIGHUP)), "", {{-1, -1, kDropped}}, false},
      {"SIGTERM", NoSettings, at_key_wait(signal(SIGTERM)), "", {Nowhere(kDropped)}, false},
      {"SIGINT", NoSettings, at_key_wait(signal(SIGINT)), "", {Nowhere(kDropped)}, false},
      {"the carrier is looked at before every write", NoSettings,
       [](KitScript& s, DoorRun& door) {
         s.caller_port.EndInput();
         door.WriteText("never sent");
       },
       "", {{-1, -1, kDropped}, Nowhere("never sent")}, false},
      {"bytes that cannot be sent end at once without a message", NoSettings,
       [](KitScript& s, DoorRun& door) {
         s.caller_port.RefuseOutput();  // the caller still seems there, but takes nothing
         door.WriteText("lost");          // sent before the wait, and refused there
         door.ReadKey();
       },
       "", {Nowhere("Carrier Dropped")}, false},
  });
}

TEST(KitScreens, TheEndPutsTheLinkAndTheConsoleBackAsFound) {
  KitScript s(OnDescriptors{});
  termios console_found;
  ASSERT_EQ(::tcgetattr(s.console->slave, &console_found), 0);
  int link_flags = ::fcntl(s.program_side, F_GETFL);
  int console_flags = ::fcntl(s.console->slave, F_GETFL);
  bool raw_during_run = false;
  s.Run([&](DoorRun& door) {
    door.WriteText("x");
    termios during;
    ::tcgetattr(s.console->slave, &during);
    raw_during_run = (during.c_lflag & ICANON) == 0;
    EXPECT_NE(::fcntl(s.program_side, F_GETFL) & O_NONBLOCK, 0);
  });
  EXPECT_TRUE(raw_during_run);
  EXPECT_TRUE(SameModes(ModesOf(s.console->slave), console_found));
  EXPECT_EQ(::fcntl(s.program_side, F_GETFL), link_flags);
  EXPECT_EQ(::fcntl(s.console->slave, F_GETFL), console_flags);
}

}  // namespace
