// The local screen: an 80x25 cell model, the single truth of what the sysop sees.
//
// Coordinates are 0-based here (row 0..24, column 0..79); the texts that describe the
// screen count from 1. Rows 0..23 are the conversation window, in which the cursor
// stays and all output scrolls; row 24 is the sysop's status line and is written only by
// ScreenSetStatusRow (and cleared by ScreenClearAll).
//
// Output follows the ANSI-BBS conventions of the callers' terminals: writing the last
// column wraps at once, ESC [ 2 J clears and homes, TAB goes to the next multiple of 8,
// BEL is ignored and BS moves left without erasing. Every other byte is a CP437 glyph.
//
// Reads outside the screen give a default cell; writes are clipped; nothing crashes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/ansi_parser.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kWindowRows = 24;
constexpr int kStatusRow = kScreenRows - 1;

// What the status line shows on row 25, kept beside the row's cells so that a terminal
// narrower than 80 columns can lay the fields out in its own width (door/status_line.h).
struct StatusFacts {
  std::string caller_name;
  std::string program_name;
  int node = 1;
  int minutes_left = 0;
  bool operator==(const StatusFacts&) const = default;
};

// attr is the PC text-mode attribute: foreground 0..15 in bits 0-3, background 0..7 in
// bits 4-6, blink in bit 7.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The attribute of foreground `fore` (0..15, 16..31 blinking) on background `back` (0..7).
uint8_t CellAttr(int fore, int back);

struct LocalScreen {
  std::array<Cell, kScreenColumns * kScreenRows> cells;
  int row = 0, col = 0;  // the cursor; stays inside the window rows
  uint8_t attr = 0x07;   // the local console's current colour
  AnsiParser parser;     // carries a sequence split across writes
  int saved_row = 0, saved_col = 0;
  // MONO: colour sequences in the output leave the colour alone. (Colour requests are
  // the door kit's to drop; the local writer's colours still apply.)
  bool mono = false;
  bool auto_wrap = true;  // off after ESC [ ? 7 l: the last column is overwritten
  // The rows the output uses. A model of a plain 25-row terminal, such as one that reads
  // back what the console drew, sets kScreenRows.
  int window_rows = kWindowRows;
  // The status line's fields while row 25 shows them; none while it shows anything else
  // (the help line, a clear).
  std::optional<StatusFacts> status_facts;

  // Compares cells, cursor, colour and the status line's fields.
  bool operator==(const LocalScreen& other) const;
};

Cell ScreenCell(const LocalScreen& s, int row, int col);  // out of range: a default cell
std::string ScreenRowText(const LocalScreen& s, int row);  // the row's 80 glyphs

// Output through the ANSI interpreter.
void ScreenWriteAnsi(LocalScreen& s, std::string_view bytes);
// Output without it: CR, LF, BS, TAB and BEL act as above, every other byte (ESC
// included) is a glyph.
void ScreenWritePlain(LocalScreen& s, std::string_view bytes);
void ScreenNewLine(LocalScreen& s);  // CR LF, scrolling the window

void ScreenSetForeground(LocalScreen& s, int color);  // 0..15, 16..31 blinking
void ScreenSetBackground(LocalScreen& s, int color);  // 0..7

// The window in the current colours, cursor top left; the status row stays.
void ScreenClearWindow(LocalScreen& s);
// All 25 rows, cursor top left.
void ScreenClearAll(LocalScreen& s);
// Row 25: `text` padded with spaces or cut to 80 characters, all in `attr`; `facts`, when
// given, are the fields the text lays out.
void ScreenSetStatusRow(LocalScreen& s, std::string_view text, uint8_t attr,
                        std::optional<StatusFacts> facts = std::nullopt);

// What the window shows after a clear while the local screen is switched off (/V): the
// window cleared in the status colours, the program name centred on row 10 and
// "Local screen mode turned off." from column 26 of row 12, cursor top left.
void ScreenShowLocalOff(LocalScreen& s, std::string_view program_name, uint8_t status_attr);
