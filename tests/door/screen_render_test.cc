#include "door/screen_render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi_parser.h"
#include "door/status_line.h"

namespace {

// A model of the sysop's terminal: all 25 rows take output.
LocalScreen Terminal() {
  LocalScreen t;
  t.window_rows = kScreenRows;
  return t;
}

// CP437 as a UTF-8 terminal shows it, 32 bytes to a row from byte 0: the glyphs as the
// IBM PC's screen draws them, written out here rather than taken from the renderer.
const char* const kCp437Rows[8] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼",
    " !\"#$%&'()*+,-./0123456789:;<=>?",
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
    "`abcdefghijklmnopqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ",
    "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0",
};

size_t Utf8Length(uint8_t lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The glyph of each byte, one UTF-8 character each, from the rows above.
std::vector<std::string> Cp437Glyphs() {
  std::vector<std::string> glyphs;
  for (std::string_view row : kCp437Rows) {
    for (size_t i = 0; i < row.size();) {
      size_t length = Utf8Length(static_cast<uint8_t>(row[i]));
      glyphs.emplace_back(row.substr(i, length));
      i += length;
    }
  }
  return glyphs;
}

// A UTF-8 terminal read back: the text drawn into each cell, and the colours and cursor
// through the ANSI interpreter (where every glyph stands as one placeholder cell).
struct Utf8Terminal {
  LocalScreen screen = Terminal();
  std::vector<std::string> text = std::vector<std::string>(kScreenRows * kScreenColumns);

  void Take(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      size_t length = Utf8Length(static_cast<uint8_t>(bytes[i]));
      if (bytes[i] == '\x1b') {  // a sequence, up to its final byte
        length = 2;
        if (bytes.substr(i + 1, 1) == "[") {
          while (i + length < bytes.size() && (bytes[i + length] < 0x40 || bytes[i + length] > 0x7E)) {
            ++length;
          }
          ++length;
        }
        ScreenWriteAnsi(screen, bytes.substr(i, length));
      } else {
        text[screen.row * kScreenColumns + screen.col] = std::string(bytes.substr(i, length));
        ScreenWriteAnsi(screen, "g");
      }
      i += length;
    }
  }
  std::string Text(int row, int from, int count) const {
    std::string out;
    for (int col = from; col < from + count; ++col) out += text[row * kScreenColumns + col];
    return out;
  }
};

bool ShownAsIs(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// A screen using every attribute, glyphs from `glyphs`, the bottom-right cell included.
LocalScreen Patterned(std::string_view glyphs) {
  LocalScreen s;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    s.cells[i] = Cell{static_cast<uint8_t>(glyphs[(i * 7) % glyphs.size()]),
                      static_cast<uint8_t>(i % 256)};
  }
  s.row = 12;
  s.col = 40;
  return s;
}

std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

TEST(ScreenRender, FullDrawReadsBackAsTheSameCells) {
  std::string glyphs;
  for (int b = 0; b < 256; ++b) {
    if (ShownAsIs(static_cast<uint8_t>(b))) glyphs += static_cast<char>(b);
  }
  LocalScreen after = Patterned(glyphs);
  LocalScreen term = Terminal();
  ScreenWriteAnsi(term, "junk left on the terminal\x1b[1;31m");
  ScreenWriteAnsi(term, RenderScreen(nullptr, after, false, 25, 80));
  EXPECT_TRUE(term.cells == after.cells);
  EXPECT_EQ(term.row, 12);
  EXPECT_EQ(term.col, 40);
}

TEST(ScreenRender, Utf8DrawReadsBackAsTheSameCells) {
  // Every byte on every row in every attribute, and the 256 bytes in order on rows 0 to
  // 7 from column 5, whose text is then the table's rows.
  LocalScreen after = Patterned(AllBytes());
  for (int b = 0; b < 256; ++b) {
    after.cells[(b / 32) * kScreenColumns + 5 + b % 32].ch = static_cast<uint8_t>(b);
  }
  Utf8Terminal term;
  term.Take(RenderScreen(nullptr, after, true, 25, 80));
  for (int row = 0; row < 8; ++row) EXPECT_EQ(term.Text(row, 5, 32), kCp437Rows[row]) << row;
  const std::vector<std::string> glyphs = Cp437Glyphs();
  ASSERT_EQ(glyphs.size(), 256u);
  for (size_t i = 0; i < after.cells.size(); ++i) {
    ASSERT_EQ(term.text[i], glyphs[after.cells[i].ch]) << "cell " << i;
    ASSERT_EQ(term.screen.cells[i].attr, after.cells[i].attr) << "cell " << i;
  }
  EXPECT_EQ(term.screen.row, 12);
  EXPECT_EQ(term.screen.col, 40);
}

TEST(ScreenRender, ChangesOnlyAreDrawn) {
  LocalScreen a;
  ScreenWriteAnsi(a, "\x1b[1;33mHello\r\n\x1b[0;32mworld");
  ScreenSetStatusRow(a, "JOE", 0x1E);
  LocalScreen term = Terminal();
  ScreenWriteAnsi(term, RenderScreen(nullptr, a, false, 25, 80));

  EXPECT_EQ(RenderScreen(&a, a, false, 25, 80), "");

  LocalScreen b = a;
  ScreenWriteAnsi(b, "!");
  std::string step = RenderScreen(&a, b, false, 25, 80);
  // One cell: its address, its colour and the glyph; the cursor then stands after it.
  EXPECT_EQ(step, "\x1b[2;6H\x1b[0;32;40m!");
  ScreenWriteAnsi(term, step);
  EXPECT_TRUE(term.cells == b.cells);

  LocalScreen c = b;
  ScreenWriteAnsi(c, "\x1b[10;20H");
  EXPECT_EQ(RenderScreen(&b, c, false, 25, 80), "\x1b[10;20H");

  LocalScreen d = c;
  ScreenWriteAnsi(d, "\x1b[2J\x1b[44mNew");
  ScreenSetStatusRow(d, "JOE   Time: 5", 0x4F);
  ScreenWriteAnsi(term, RenderScreen(&c, d, false, 25, 80));
  EXPECT_TRUE(term.cells == d.cells);
  EXPECT_EQ(term.row, d.row);
  EXPECT_EQ(term.col, d.col);
}

TEST(ScreenRender, GlyphsWithoutUtf8) {
  std::string out;
  for (int b = 0; b < 256; ++b) AppendGlyph(out, static_cast<uint8_t>(b), false);
  ASSERT_EQ(out.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<uint8_t>(out[b]), ShownAsIs(static_cast<uint8_t>(b)) ? b : '?') << b;
  }
}

TEST(ScreenRender, Cp437Table) {
  struct Case {
    uint8_t byte;
    std::string utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x0D, "♪"}, {0x1B, "←"}, {0x41, "A"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xC4, "─"}, {0xC9, "╔"},
      {0xDB, "█"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendGlyph(out, c.byte, true);
    EXPECT_EQ(out, c.utf8) << int(c.byte);
  }
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "control for " << b;
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate for " << b;
  }
}

TEST(ScreenRender, NoControlByteReachesTheTerminal) {
  // Every byte a caller might send, as glyphs on every row.
  LocalScreen s = Patterned(AllBytes());
  for (bool utf8 : {false, true}) {
    std::string out = RenderScreen(nullptr, s, utf8, 25, 80);
    AnsiParser parser;
    AnsiAction action;
    for (char ch : out) {
      uint8_t b = static_cast<uint8_t>(ch);
      ASSERT_FALSE(b < 0x20 && b != 0x1B) << "control byte " << int(b);
      ASSERT_NE(b, 0x7F);
      if (!utf8) {
        ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "C1 byte " << int(b);
      }
      if (!AnsiStep(parser, b, action)) continue;
      using K = AnsiActionKind;
      EXPECT_TRUE(action.kind == K::kPrint || action.kind == K::kSgr ||
                  action.kind == K::kCursorPosition || action.kind == K::kClearScreen ||
                  action.kind == K::kAutoWrapOff)
          << static_cast<int>(action.kind);
    }
  }
}

TEST(ScreenRender, TerminalsOfOtherSizes) {
  // The status row always on the terminal's last row; the window rows that end at the
  // cursor's row when fewer than 24 fit; blank rows between on a taller terminal.
  struct Case {
    const char* id;
    int rows, cols, cursor_row;
    int window_top;  // the model's row on the terminal's first row
  };
  const Case cases[] = {
      {"80x25", 25, 80, 20, 0},
      {"80x24, cursor low", 24, 80, 23, 1},
      {"80x24, cursor high", 24, 80, 5, 0},
      {"40x10, cursor low", 10, 40, 20, 12},
      {"40x10, cursor at top", 10, 40, 0, 0},
      {"100x40", 40, 100, 20, 0},
      {"one row", 1, 80, 10, 0},
  };
  LocalScreen s = Patterned("abcdefghij");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    s.row = c.cursor_row;
    s.col = 70;
    // The terminal read back through an interpreter that takes output on every row.
    LocalScreen term;
    term.window_rows = kScreenRows;
    int shown_rows = std::min(c.rows, kScreenRows);
    std::string bytes = RenderScreen(nullptr, s, false, c.rows, c.cols);
    if (c.rows > kScreenRows) {
      // Rows past 25 cannot be read back by the 25-row model: move the status row's
      // address up by the difference and check the rest stays blank.
      std::string moved = "\x1b[" + std::to_string(c.rows) + ";1H";
      size_t at = bytes.find(moved);
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, moved.size(), "\x1b[25;1H");
      shown_rows = kScreenRows;
    }
    ScreenWriteAnsi(term, bytes);
    int width = std::min(c.cols, kScreenColumns);
    int window_shown = std::min(kWindowRows, c.rows - 1);
    for (int r = 0; r < shown_rows; ++r) {
      for (int col = 0; col < kScreenColumns; ++col) {
        Cell expected;
        if (col < width && r == shown_rows - 1) {
          expected = ScreenCell(s, kStatusRow, col);
        } else if (col < width && r < window_shown) {
          expected = ScreenCell(s, c.window_top + r, col);
        }
        ASSERT_EQ(ScreenCell(term, r, col), expected) << r << "," << col;
      }
    }
    int cursor = window_shown == 0 ? c.rows - 1 : c.cursor_row - c.window_top;
    if (c.rows <= kScreenRows) {
      EXPECT_EQ(term.row, cursor);
    }
    EXPECT_EQ(term.col, std::min(70, width - 1));
  }
  EXPECT_EQ(RenderScreen(nullptr, s, false, 0, 0), "\x1b[0m\x1b[?7l\x1b[2J");
}

TEST(ScreenRender, WindowThatMovesOnASmallTerminalIsRedrawn) {
  // On 24 rows the window follows the cursor: a change of the cursor's row alone moves
  // every row up, and the diff must say so.
  LocalScreen before = Patterned("abcdefghij");
  before.row = 22;
  LocalScreen after = before;
  after.row = 23;
  LocalScreen term;
  term.window_rows = kScreenRows;
  ScreenWriteAnsi(term, RenderScreen(nullptr, before, false, 24, 80));
  ScreenWriteAnsi(term, RenderScreen(&before, after, false, 24, 80));
  for (int r = 0; r < 23; ++r) EXPECT_EQ(ScreenRowText(term, r), ScreenRowText(after, r + 1)) << r;
  EXPECT_EQ(ScreenRowText(term, 23), ScreenRowText(after, kStatusRow));
}

// A status row that the status line laid out is laid out again in a narrower terminal's
// width, in its colours; other status rows (the help line) are cut.
TEST(ScreenRender, NarrowTerminalGetsTheStatusLineInItsWidth) {
  LocalScreen before;
  StatusLine line;
  line.attr = 0x1E;
  StatusRefresh(line, before, StatusFacts{"SAMPLE SYSOP", "Kelvarn", 2, 60}, 0);
  LocalScreen after = before;
  StatusRefresh(line, after, StatusFacts{"SAMPLE SYSOP", "Kelvarn", 2, 59}, 0);
  for (int cols : {40, 16, 7}) {
    SCOPED_TRACE(cols);
    LocalScreen term;
    term.window_rows = kScreenRows;
    ScreenWriteAnsi(term, RenderScreen(nullptr, before, false, 25, cols));
    EXPECT_EQ(ScreenRowText(term, kStatusRow).substr(0, cols),
              StatusLineText("SAMPLE SYSOP", "Kelvarn", 2, 60, cols));
    ScreenWriteAnsi(term, RenderScreen(&before, after, false, 25, cols));
    EXPECT_EQ(ScreenRowText(term, kStatusRow).substr(0, cols),
              StatusLineText("SAMPLE SYSOP", "Kelvarn", 2, 59, cols));
    EXPECT_EQ(ScreenCell(term, kStatusRow, cols - 1).attr, 0x1E);
    EXPECT_EQ(ScreenRowText(term, kStatusRow).substr(cols), std::string(80 - cols, ' '));
  }
  StatusShowHelp(line, after, 0);
  LocalScreen term;
  term.window_rows = kScreenRows;
  ScreenWriteAnsi(term, RenderScreen(nullptr, after, false, 25, 40));
  EXPECT_EQ(ScreenRowText(term, kStatusRow).substr(0, 40), StatusHelpText().substr(0, 40));
}

TEST(ScreenRender, AttrSequences) {
  EXPECT_EQ(AttrSequence(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AttrSequence(0x1E), "\x1b[0;1;33;44m");
  EXPECT_EQ(AttrSequence(0xB4), "\x1b[0;5;31;46m");
}

}  // namespace
