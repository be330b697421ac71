/*
 * Feeds text and escape sequences to an in-memory screen and checks the resulting cells, cursor
 * and colours. The screen has 80 columns, with a scrolling window in rows 0 to 23 and a status
 * row, 24, that conversation output must leave alone. ScreenWriteAnsi interprets sequences, while
 * ScreenWritePlain shows the escape character as a glyph; both work on the cursor and current
 * colour held in the LocalScreen, so the order of calls on one screen matters.
 */
#include "door/local_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Positions count from zero, unlike those in escape sequences, which count from one.
struct CellCheck {
  int row, col;
  char ch;
  uint8_t attr;
};

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LocalScreen, SequencesToCells) {
  // An attribute holds the foreground in its low four bits, the background in the next three and
  // blink in the top one. Sequences number red 1 and blue 4, attributes the other way round:
  // "1;31;44" gives bright red 4 + 8 = 0xC on blue 1, so 0x1C.
  struct Case {
    const char* id;
    // In the scrolling case, 23 of the 24 line ends bring the cursor from row 0 to row 23. The
    // last one scrolls the window once, which pushes the "A" out and leaves row 23 free for "B".
    std::string bytes;
    int row, col;  // cursor afterwards
    // Erased cells are expected in the colour current at the time, not the default: after "41", an
    // erased line reads 0x47.
    std::vector<CellCheck> cells;
  } cases[] = {
      {"text", "AB", 0, 2, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}, {0, 2, ' ', 0x07}}},
      {"bright yellow", "\x1b[1;33mX", 0, 1, {{0, 0, 'X', 0x0E}}},
      {"reset", "\x1b[1;31;44mX\x1b[0mY", 0, 2, {{0, 0, 'X', 0x1C}, {0, 1, 'Y', 0x07}}},
      {"empty sgr resets", "\x1b[32mX\x1b[mY", 0, 2, {{0, 0, 'X', 0x02}, {0, 1, 'Y', 0x07}}},
      {"background", "\x1b[46mX", 0, 1, {{0, 0, 'X', 0x37}}},
      {"blink", "\x1b[5mX\x1b[25mY", 0, 2, {{0, 0, 'X', 0x87}, {0, 1, 'Y', 0x07}}},
      {"normal intensity", "\x1b[1;35mX\x1b[22mY", 0, 2, {{0, 0, 'X', 0x0D}, {0, 1, 'Y', 0x05}}},
      {"bright fore, aixterm", "\x1b[91mX", 0, 1, {{0, 0, 'X', 0x0C}}},
      {"reverse", "\x1b[7mX", 0, 1, {{0, 0, 'X', 0x70}}},
      {"256 colours skipped whole", "\x1b[38;5;1;48;2;1;2;3mX", 0, 1, {{0, 0, 'X', 0x07}}},
      {"cursor position", "\x1b[5;10HX", 4, 10, {{4, 9, 'X', 0x07}}},
      {"cursor home", "AB\x1b[HX", 0, 1, {{0, 0, 'X', 0x07}}},
      {"position clamped to the window", "\x1b[99;99H", 23, 79, {}},
      {"position zero is one", "\x1b[0;0HX", 0, 1, {{0, 0, 'X', 0x07}}},
      {"moves", "\x1b[10;10H\x1b[2A\x1b[3C\x1b[B\x1b[D", 8, 11, {}},
      {"moves clamped", "\x1b[3;5H\x1b[99D\x1b[99A", 0, 0, {}},
      {"move of zero is one", "\x1b[5;5H\x1b[0A", 3, 4, {}},
      {"save and restore", "\x1b[3;3H\x1b[s\x1b[10;10H\x1b[uX", 2, 3, {{2, 2, 'X', 0x07}}},
      {"erase to line end", "ABCDE\x1b[3D\x1b[K", 0, 2,
       {{0, 1, 'B', 0x07}, {0, 2, ' ', 0x07}, {0, 4, ' ', 0x07}}},
      {"erase to cursor", "ABCDE\x1b[3D\x1b[1K", 0, 2,
       {{0, 2, ' ', 0x07}, {0, 0, ' ', 0x07}, {0, 3, 'D', 0x07}}},
      {"erase line in colour", "ABC\x1b[41m\x1b[2K", 0, 3, {{0, 0, ' ', 0x47}, {0, 79, ' ', 0x47}}},
      {"erase below", "A\r\nB\r\nC\x1b[2;1H\x1b[J", 1, 0,
       {{0, 0, 'A', 0x07}, {1, 0, ' ', 0x07}, {2, 0, ' ', 0x07}}},
      {"erase above", "A\r\nB\r\nC\x1b[2;1H\x1b[1J", 1, 0,
       {{0, 0, ' ', 0x07}, {1, 0, ' ', 0x07}, {2, 0, 'C', 0x07}}},
      {"clear homes, in the current colours", "ABC\x1b[44m\x1b[2J", 0, 0,
       {{0, 0, ' ', 0x17}, {23, 79, ' ', 0x17}, {24, 0, ' ', 0x07}}},
      {"last column wraps at once", Repeat("x", 80), 1, 0, {{0, 79, 'x', 0x07}}},
      {"wrap then line end leaves a blank line", Repeat("x", 80) + "\r\nY", 2, 1, {{2, 0, 'Y', 0x07}}},
      {"autowrap off overwrites the last column", "\x1b[?7l" + Repeat("x", 80) + "Y", 0, 79,
       {{0, 79, 'Y', 0x07}, {1, 0, ' ', 0x07}}},
      {"tab", "A\tB", 0, 9, {{0, 8, 'B', 0x07}}},
      {"tab stops at the last column", "\x1b[1;78H\tX", 1, 0, {{0, 79, 'X', 0x07}}},
      {"backspace does not erase", "AB\bC", 0, 2, {{0, 0, 'A', 0x07}, {0, 1, 'C', 0x07}}},
      {"backspace stops at the left", "\b\bA", 0, 1, {{0, 0, 'A', 0x07}}},
      {"bell ignored", "A\aB", 0, 2, {{0, 1, 'B', 0x07}}},
      {"line feed keeps the column", "AB\nC", 1, 3, {{1, 2, 'C', 0x07}}},
      {"carriage return", "AB\rC", 0, 1, {{0, 0, 'C', 0x07}, {0, 1, 'B', 0x07}}},
      {"scrolls inside the window", "A" + Repeat("\r\n", 24) + "B", 23, 1,
       {{0, 0, ' ', 0x07}, {23, 0, 'B', 0x07}, {24, 0, ' ', 0x07}}},
      {"scroll by a line in the last row", "A\x1b[24;1HB\nC", 23, 2,
       {{22, 0, 'B', 0x07}, {23, 1, 'C', 0x07}}},
      {"glyphs", std::string("\0\x0c\x1a\xdb", 4), 0, 4,
       {{0, 0, '\0', 0x07}, {0, 1, '\x0c', 0x07}, {0, 2, '\x1a', 0x07}, {0, 3, '\xdb', 0x07}}},
  };
  for (const Case& c : cases) {
    LocalScreen s;
    ScreenWriteAnsi(s, c.bytes);
    // The "moves" case, counted from zero: start at 9,9, up 2 to row 7, right 3 to column 12, down
    // 1 to row 8, left 1 to column 11. After 80 characters the cursor is already at 1,0, so a
    // following line end leaves row 1 blank.
    EXPECT_EQ(s.row, c.row) << c.id;
    EXPECT_EQ(s.col, c.col) << c.id;
    for (const CellCheck& check : c.cells) {
      Cell cell = ScreenCell(s, check.row, check.col);
      // Compared as unsigned, because a glyph such as 0xDB may be negative as a plain char.
      EXPECT_EQ(cell.ch, static_cast<uint8_t>(check.ch)) << c.id << " at " << check.row << "," << check.col;
      EXPECT_EQ(cell.attr, check.attr) << c.id << " at " << check.row << "," << check.col;
    }
  }
}

TEST(LocalScreen, OutputNeverTouchesTheStatusRow) {
  LocalScreen s;
  ScreenSetStatusRow(s, "STATUS", 0x1E);
  std::string before = ScreenRowText(s, kStatusRow);
  // Tries the ways output could reach the last row: clearing, positioning beyond the window,
  // scrolling, erasing downwards, wrapping and moving down. The status row must survive each of
  // them.
  ScreenWriteAnsi(s, "\x1b[44m\x1b[2J\x1b[99;1H" + Repeat("line\r\n", 40) + "\x1b[25;1HX\x1b[J" +
                         Repeat("y", 200) + "\x1b[99B\x1b[2K");
  ScreenClearWindow(s);
  ScreenWritePlain(s, Repeat("z\n", 30));
  EXPECT_EQ(ScreenRowText(s, kStatusRow), before);
  // The row text carries no colours, so the attribute needs a check of its own.
  EXPECT_EQ(ScreenCell(s, kStatusRow, 79).attr, 0x1E);
  EXPECT_LE(s.row, kWindowRows - 1);
}

TEST(LocalScreen, JunkThenWorkingSequence) {
  const std::string junk[] = {
      "\x1b[", "\x1b]title", "\x1b[" + std::string(3000, '7'), std::string(100, '\x1b'),
      "\x1b[?1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9", "\x1bP\x1b", std::string("\x1b[\xff\0", 4),
  };
  for (const std::string& j : junk) {
    LocalScreen s;
    // Both writes go to one screen, so a sequence left unfinished by the junk meets the escape
    // that opens the next one. That escape must start a new sequence and not be swallowed, and the
    // clear then removes whatever the junk printed.
    ScreenWriteAnsi(s, j);
    ScreenWriteAnsi(s, "\x1b[2J\x1b[3;4H\x1b[1;32mZ");
    EXPECT_EQ(ScreenCell(s, 2, 3), (Cell{'Z', 0x0A})) << j.substr(0, 20);
    EXPECT_EQ(s.row, 2);
    EXPECT_EQ(s.col, 4);
  }
}

TEST(LocalScreen, PlainWriteShowsEscapeAsAGlyph) {
  LocalScreen s;
  ScreenWritePlain(s, "\x1b[2J\tA\r\nB\b\aC");
  // The escape and "[2J" fill four cells, and the tab goes on to column 8, which gives the four
  // blanks before "A". On the next row the backspace moves back over "B", the bell prints nothing,
  // and "C" takes its place.
  EXPECT_EQ(ScreenRowText(s, 0).substr(0, 9), "\x1b[2J    A");
  EXPECT_EQ(ScreenRowText(s, 1).substr(0, 2), "C ");
}

TEST(LocalScreen, ColorsSetDirectly) {
  LocalScreen s;
  ScreenSetForeground(s, 14);
  ScreenSetBackground(s, 1);
  EXPECT_EQ(s.attr, 0x1E);
  ScreenSetForeground(s, 2);
  EXPECT_EQ(s.attr, 0x12);
  // 28 is 16 for blink plus colour 12: 0x80 + 0x0C, with background 1 kept as 0x10, makes 0x9C.
  // The next foreground below 16 switches blink off again.
  ScreenSetForeground(s, 16 + 12);  // blinking light red
  EXPECT_EQ(s.attr, 0x9C);
  ScreenSetForeground(s, 7);
  EXPECT_EQ(s.attr, 0x17);
  EXPECT_EQ(CellAttr(14, 1), 0x1E);
  EXPECT_EQ(CellAttr(31, 7), 0xFF);
}

TEST(LocalScreen, MonoKeepsTheColorAgainstSequences) {
  LocalScreen s;
  s.mono = true;
  ScreenWriteAnsi(s, "\x1b[1;31;44mX\x1b[0mY");
  EXPECT_EQ(ScreenCell(s, 0, 0).attr, 0x07);
  ScreenSetForeground(s, 2);  // the local writer's colour still applies
  // The sequence is consumed but changes no colour, so "Z" lands in column 2, behind "X" and "Y",
  // in the directly set colour 2.
  ScreenWriteAnsi(s, "\x1b[33mZ");
  EXPECT_EQ(ScreenCell(s, 0, 2), (Cell{'Z', 0x02}));
}

TEST(LocalScreen, ClearAllAndNewLine) {
  LocalScreen s;
  ScreenSetStatusRow(s, "status", 0x1E);
  ScreenSetBackground(s, 4);
  ScreenWriteAnsi(s, "abc");
  ScreenNewLine(s);
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 0);
  // Unlike ScreenClearWindow, this clears the status row too. Background 4 with the default
  // foreground 7 makes 0x47 everywhere it is checked.
  ScreenClearAll(s);
  EXPECT_EQ(ScreenCell(s, kStatusRow, 0), (Cell{' ', 0x47}));
  EXPECT_EQ(ScreenCell(s, 0, 0), (Cell{' ', 0x47}));
  EXPECT_EQ(s.row, 0);
}

TEST(LocalScreen, StatusRowPaddedAndCut) {
  LocalScreen s;
  ScreenSetStatusRow(s, "short", 0x1E);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), "short" + std::string(75, ' '));
  EXPECT_EQ(ScreenCell(s, kStatusRow, 79).attr, 0x1E);
  // Text beyond 80 characters is cut off and does not wrap.
  ScreenSetStatusRow(s, std::string(100, 'x'), 0x1E);
  EXPECT_EQ(ScreenRowText(s, kStatusRow), std::string(80, 'x'));
}

TEST(LocalScreen, LocalOffScreen) {
  LocalScreen s;
  ScreenWriteAnsi(s, "conversation\r\nmore");
  ScreenSetStatusRow(s, "status", 0x1E);
  ScreenShowLocalOff(s, "Kelvarn", 0x1E);
  // (80 - 7) / 2 = 36.5, rounded up: column 37.
  EXPECT_EQ(ScreenRowText(s, 9), std::string(36, ' ') + "Kelvarn" + std::string(37, ' '));
  // The message has 29 characters: (80 - 29) / 2 = 25.5, rounded up to column 26, so 25 blanks
  // stand before it.
  EXPECT_EQ(ScreenRowText(s, 11),
            std::string(25, ' ') + "Local screen mode turned off." + std::string(26, ' '));
  EXPECT_EQ(ScreenRowText(s, 0), std::string(80, ' '));
  for (int r = 0; r < kWindowRows; ++r) EXPECT_EQ(ScreenCell(s, r, 40).attr, 0x1E) << r;
  EXPECT_EQ(ScreenRowText(s, kStatusRow).substr(0, 6), "status");
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.col, 0);
  ScreenShowLocalOff(s, "Kelvarn!", 0x1E);  // (80 - 8) / 2 = 36
  EXPECT_EQ(ScreenRowText(s, 9).substr(35, 8), "Kelvarn!");
}

TEST(LocalScreen, OutOfRangeReadsAndStrayCursor) {
  LocalScreen s;
  EXPECT_EQ(ScreenCell(s, -1, 0), Cell{});
  EXPECT_EQ(ScreenCell(s, 0, 80), Cell{});
  EXPECT_EQ(ScreenCell(s, 25, 0), Cell{});
  EXPECT_EQ(ScreenRowText(s, 99), std::string(80, ' '));
  // The cursor fields can be set from outside, so writing has to bring them back into range first:
  // 500 becomes row 23 and -3 becomes column 0.
  s.row = 500;
  s.col = -3;
  ScreenWriteAnsi(s, "X");
  EXPECT_EQ(ScreenCell(s, 23, 0).ch, 'X');
}

TEST(LocalScreen, EqualityCoversCellsCursorAndColor) {
  LocalScreen a, b;
  EXPECT_EQ(a, b);
  // Moves the cursor to where it already stands, so having processed a sequence must leave no
  // trace that counts in the comparison.
  ScreenWriteAnsi(b, "\x1b[1;1H");
  EXPECT_EQ(a, b);
  ScreenWriteAnsi(b, "\x1b[2;2H");
  EXPECT_FALSE(a == b);
  LocalScreen c;
  ScreenWriteAnsi(c, "\x1b[31m");
  EXPECT_FALSE(a == c);
  LocalScreen d;
  // The backspace returns the cursor to its start and the colour is unchanged, so only the written
  // cell can make the two screens differ.
  ScreenWriteAnsi(d, "x\b");
  EXPECT_FALSE(a == d);
}

}  // namespace
