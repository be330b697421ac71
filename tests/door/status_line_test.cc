/*
 * Checks the status row at two levels: the text that StatusLineText lays out for a given width,
 * and what the StatusLine state puts on a LocalScreen over time. The stateful tests pass the clock
 * in as milliseconds, so they step across the moment a help line or notice gives way without
 * waiting. Refreshes and help calls share one StatusLine and one screen, so the order of the calls
 * and their times is what is being tested.
 */
#include "door/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Where `part` stands in `row`, as a column counted from 1; 0 when absent.
int ColumnOf(const std::string& row, const std::string& part) {
  size_t at = row.find(part);
  // Counting from 1 leaves 0 free to mean absent; a match at offset 0 gives 1.
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

TEST(StatusLine, Layout) {
  struct Case {
    const char* id;
    std::string caller, program;
    int node, minutes;
    int centre_column;  // 0: nothing centred
  } cases[] = {
      {"even length", "JOE BLOGGS", "Kelvarn", 1, 60, 33},   // 16: (80-16)/2+1
      {"odd length rounds up", "JOE", "Kelvarn", 12, 5, 33},  // 17: 32.5+1 -> 33
      {"big node", "A", "Kelvarn", 255, 999, 32},             // 18
      {"no program name yet", "JOE", "", 1, 60, 0},
      {"thirty-character name", std::string(30, 'N'), "Kelvarn", 3, 1, 33},
  };
  for (const Case& c : cases) {
    std::string row = StatusLineText(c.caller, c.program, c.node, c.minutes);
    ASSERT_EQ(row.size(), 80u) << c.id;
    EXPECT_EQ(row.substr(0, c.caller.size()), c.caller) << c.id;
    std::string centre = c.program + " - Node " + std::to_string(c.node);
    // With no program name the node is left out too, so the search is for the separator and not
    // for a whole centre text.
    if (c.centre_column == 0) {
      EXPECT_EQ(ColumnOf(row, " - Node "), 0) << c.id;
    } else {
      EXPECT_EQ(ColumnOf(row, centre), c.centre_column) << c.id;
    }
    std::string time = "Time: " + std::to_string(c.minutes);
    // The last digit stands in column 79 however many digits there are: "Time: 60" is 8 long and
    // starts in column 72, and 72 + 8 - 1 = 79. Column 80 stays blank.
    EXPECT_EQ(ColumnOf(row, time) + static_cast<int>(time.size()) - 1, 79) << c.id;
    EXPECT_EQ(row[79], ' ') << c.id;
  }
}

TEST(StatusLine, ExactRow) {
  EXPECT_EQ(StatusLineText("JOE BLOGGS", "Kelvarn", 1, 60),
            "JOE BLOGGS" + std::string(22, ' ') + "Kelvarn - Node 1" + std::string(23, ' ') +
                "Time: 60 ");
}

TEST(StatusLine, NegativeAndOverlongParts) {
  // Minutes taken away past the time left (F8) show as none left, never below.
  for (int minutes : {-3, -1, -32768}) {
    std::string row = StatusLineText("JOE", "Kelvarn", 1, minutes);
    EXPECT_EQ(row.substr(70, 10), "  Time: 0 ") << minutes;
  }
  EXPECT_EQ(StatusLineText("JOE", "Kelvarn", 1, 0).substr(70, 10), "  Time: 0 ");
  // Both texts are longer than the whole row, so each must be cut and neither may push the time
  // out of its place.
  std::string row = StatusLineText(std::string(90, 'N'), std::string(90, 'P'), 1, 60);
  ASSERT_EQ(row.size(), 80u);
  EXPECT_EQ(row.substr(71, 8), "Time: 60");  // the time left always shows
}

// A terminal narrower than 80 columns gets the row laid out in its width: the fields
// give way caller's name first, then the program name, the node and the word "Time: ",
// and the minutes left always show.
TEST(StatusLine, NarrowWidthsKeepTheMinutesLeftAndTheNode) {
  // At width 40 "Time: 60 " takes the last 9 columns and the 16-character centre starts at offset
  // (40-16)/2 = 12, leaving 11 letters of the name and a blank. At width 30 offset 7 would run
  // into the time at 21, so the centre moves left to 4, which keeps one blank before the time.
  struct Case {
    const char* id;
    int width;
    const char* program;
    int minutes;
    std::string row;
  } cases[] = {
      {"79: everything, centred in 79", 79, "Kelvarn", 60,
       "SAMPLE SYSOP" + std::string(20, ' ') + "Kelvarn - Node 2" + std::string(22, ' ') +
           "Time: 60 "},
      {"40: the name is cut", 40, "Kelvarn", 60,
       "SAMPLE SYSO Kelvarn - Node 2   Time: 60 "},
      {"30: the centre moves left of the time", 30, "Kelvarn", 60,
       "SAM Kelvarn - Node 2 Time: 60 "},
      {"24: the program name goes, and the name with it", 24, "Kelvarn", 60,
       "        Node 2 Time: 60 "},
      {"16: just the node and the time", 16, "Kelvarn", 60, "Node 2 Time: 60 "},
      {"15: the node goes", 15, "Kelvarn", 60, "      Time: 60 "},
      {"8: no blank after the time", 8, "Kelvarn", 60, "Time: 60"},
      {"7: the word goes", 7, "Kelvarn", 60, "    60 "},
      {"2: the minutes alone", 2, "Kelvarn", 60, "60"},
      {"1: the minutes cut at the end", 1, "Kelvarn", 60, "6"},
      {"0: nothing", 0, "Kelvarn", 60, ""},
      {"no program name yet: name and time", 20, "", 5, "SAMPLE SYSO Time: 5 "},
      {"none left shows 0", 10, "Kelvarn", -4, "  Time: 0 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusLineText("SAMPLE SYSOP", c.program, 2, c.minutes, c.width), c.row) << c.id;
  }
  // Wider than the model is the model's row.
  EXPECT_EQ(StatusLineText("SAMPLE SYSOP", "Kelvarn", 2, 60, 132),
            StatusLineText("SAMPLE SYSOP", "Kelvarn", 2, 60));
}

TEST(StatusLine, TheRowKeepsItsFactsUntilSomethingElseIsShown) {
  LocalScreen s;
  StatusLine line;
  StatusFacts facts{"JOE", "Kelvarn", 2, 30};
  StatusRefresh(line, s, facts, 0);
  ASSERT_TRUE(s.status_facts.has_value());
  EXPECT_EQ(*s.status_facts, facts);
  StatusShowHelp(line, s, 0);
  // The help text isn't built from the facts, so they must go with the row they described;
  // otherwise a narrower terminal would be given a status line in place of the help.
  EXPECT_FALSE(s.status_facts.has_value());
  // Help shown at 0 has run out at exactly kStatusHelpMs, so this refresh draws the facts again.
  StatusRefresh(line, s, facts, kStatusHelpMs);
  EXPECT_TRUE(s.status_facts.has_value());
  ScreenClearAll(s);
  EXPECT_FALSE(s.status_facts.has_value());
}

TEST(StatusLine, HelpTextAndColors) {
  std::string help = StatusHelpText();
  EXPECT_EQ(help, "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game" + std::string(28, ' '));
  // Background in the high four bits, foreground in the low: 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(StatusAttr(14, 1), 0x1E);
  EXPECT_EQ(StatusAttr(7, 1), 0x17);
  // A foreground of 16 or more blinks: 20 - 16 = 4 is red, 2 * 16 is the green background, and
  // 0x80 is the blink bit, together 0xA4.
  EXPECT_EQ(StatusAttr(20, 2), 0xA4);  // blinking red on green
}

TEST(StatusLine, HelpStandsUntilTheRefreshTenSecondsOn) {
  LocalScreen s;
  StatusLine line;
  line.attr = StatusAttr(14, 1);
  StatusFacts facts{"JOE", "Kelvarn", 2, 30};
  StatusRefresh(line, s, facts, 1000);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusLineText("JOE", "Kelvarn", 2, 30));
  EXPECT_EQ(ScreenCell(s, kStatusRow, 0).attr, 0x1E);

  StatusShowHelp(line, s, 5000);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusHelpText());
  // Changed facts don't cut the help short: at 14999 it has stood 9999 ms and stays, and at 15000
  // the row shows the new 29 minutes.
  facts.minutes_left = 29;
  StatusRefresh(line, s, facts, 14999);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusHelpText());
  StatusRefresh(line, s, facts, 15000);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusLineText("JOE", "Kelvarn", 2, 29));
}

TEST(StatusLine, ANoticeStandsAsTheHelpLineDoesAndF1ReplacesIt) {
  LocalScreen s;
  StatusLine line;
  StatusFacts facts{"JOE", "Kelvarn", 2, 30};
  StatusShowNotice(line, s, "JOURNAL: nothing listens", 0);
  StatusRefresh(line, s, facts, kStatusHelpMs - 1);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), "JOURNAL: nothing listens" + std::string(56, ' '));
  // Help replaces the notice and starts its own period, so at kStatusHelpMs, when the notice would
  // have ended, it still stands until 1000 ms later.
  StatusShowHelp(line, s, 1000);
  StatusRefresh(line, s, facts, kStatusHelpMs);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusHelpText());
  StatusRefresh(line, s, facts, 1000 + kStatusHelpMs);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), StatusLineText(facts));
}

TEST(StatusLine, OffNeverDraws) {
  LocalScreen s;
  StatusLine line;
  line.on = false;
  StatusRefresh(line, s, StatusFacts{"JOE", "Kelvarn", 1, 10}, 0);
  StatusShowHelp(line, s, 0);
  // With the line off, neither a refresh nor the help touches the row: it keeps the blanks and
  // attribute 0x07 of a new screen.
  EXPECT_EQ(ScreenRowText(s, kStatusRow), std::string(80, ' '));
  EXPECT_EQ(ScreenCell(s, kStatusRow, 0).attr, 0x07);
}

}  // namespace
