// Drawing the local screen model on a real terminal: a pure function from two frames to
// the bytes that turn one into the other, so it is tested without a terminal.
//
// The terminal is taken to be xterm-like. The first frame clears it and switches its
// automatic wrap off (ESC [ ? 7 l), so that a glyph in the last column, the bottom right
// one included, never moves the cursor or scrolls; Console::Restore switches it back on.
// Each output sets the colour before its first glyph, since the terminal's colour after
// the previous output is not tracked. Only glyphs go out for cells: every byte is mapped
// through the glyph table, so no control byte that came with a caller's text or a
// player's name ever reaches the terminal.
#pragma once

#include <string>

#include "door/local_screen.h"

// The Unicode character that shows CP437 byte `byte` (0x00 and 0x20 are both blank).
char32_t Cp437ToUnicode(uint8_t byte);

// Appends the terminal's form of a glyph: UTF-8 of the CP437 character when `utf8`,
// else the byte itself when it is printable ASCII (0x20-0x7E) and "?" for any other. A
// terminal that is not UTF-8 is not known to be CP437 either, and on an 8-bit terminal
// a raw 0x80-0xFF can be a control (0x9B is CSI).
void AppendGlyph(std::string& out, uint8_t byte, bool utf8);

// ESC [ 0 ; ... m selecting PC attribute `attr` in full.
std::string AttrSequence(uint8_t attr);

// The bytes that turn a terminal showing `before` (nullptr: unknown, clear and draw it
// all) into `after`: cursor moves, colours and glyphs for the cells that differ, then the
// cursor put at after's cursor. The status row is drawn on the terminal's last row, 80
// columns from the left; a terminal of R < 25 rows shows the R-1 window rows that end at
// the cursor's row, a taller one the window at the top and blank rows between; fewer
// than 80 columns cut every row at the terminal's width, but for the status line, which
// is laid out in that width (door/status_line.h). Empty when nothing changed.
std::string RenderScreen(const LocalScreen* before, const LocalScreen& after, bool utf8,
                         int term_rows, int term_cols);
