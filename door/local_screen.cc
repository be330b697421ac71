#include "door/local_screen.h"

#include <algorithm>

#include "hostio/sgr.h"

namespace {

constexpr uint8_t kBrightBit = 0x08;
constexpr uint8_t kBlinkBit = 0x80;
constexpr int kLastColumn = kScreenColumns - 1;

// Unchecked, so the caller must pass a position on the screen; row 2, column 5 is index 165.
Cell& At(LocalScreen& s, int row, int col) { return s.cells[row * kScreenColumns + col]; }

void FillCells(LocalScreen& s, int row, int first_col, int last_col, Cell cell) {
  for (int c = first_col; c <= last_col; ++c) At(s, row, c) = cell;
}

void FillRows(LocalScreen& s, int first_row, int last_row, Cell cell) {
  for (int r = first_row; r <= last_row; ++r) FillCells(s, r, 0, kLastColumn, cell);
}

// Erased and scrolled-in cells take the current colour, so a selected background spreads with
// them.
Cell Blank(const LocalScreen& s) { return Cell{' ', s.attr}; }

// Clamped so that a window_rows set out of range still gives a real row: 24 gives 23, 0 gives 0,
// 40 gives 24.
int LastWindowRow(const LocalScreen& s) { return std::clamp(s.window_rows, 1, kScreenRows) - 1; }

void ScrollWindowUp(LocalScreen& s) {
  int last = LastWindowRow(s);
  // The ranges overlap, which std::copy allows because the destination starts first. With last =
  // 23, cells 80..1919 move to 0..1839 and the status row is not touched.
  std::copy(s.cells.begin() + kScreenColumns, s.cells.begin() + (last + 1) * kScreenColumns,
            s.cells.begin());
  FillRows(s, last, last, Blank(s));
}

void LineFeed(LocalScreen& s) {
  // Tests >= because window_rows may have shrunk above the cursor; the row is then pulled back
  // before scrolling.
  if (s.row >= LastWindowRow(s)) {
    s.row = LastWindowRow(s);
    ScrollWindowUp(s);
  } else {
    ++s.row;
  }
}

void CarriageReturn(LocalScreen& s) { s.col = 0; }

void Backspace(LocalScreen& s) {
  if (s.col > 0) --s.col;
}

// Moves without writing: column 7 goes to 8, 8 to 16, and 72 stops at 79 instead of 80.
void Tab(LocalScreen& s) { s.col = std::min(kLastColumn, (s.col / 8 + 1) * 8); }

void PutGlyph(LocalScreen& s, uint8_t glyph) {
  At(s, s.row, s.col) = Cell{glyph, s.attr};
  if (s.col < kLastColumn) {
    ++s.col;
  } else if (s.auto_wrap) {
    s.col = 0;
    // On the bottom row this scrolls at once, so a glyph just written at row 23 ends up in row 22.
    LineFeed(s);
  }
}

void MoveTo(LocalScreen& s, int row, int col) {
  s.row = std::clamp(row, 0, LastWindowRow(s));
  s.col = std::clamp(col, 0, kLastColumn);
}

// The cursor fields are plain data; a cursor put outside by hand is brought back before
// anything is written at it.
void KeepCursorInside(LocalScreen& s) { MoveTo(s, s.row, s.col); }

// A count of a cursor move: missing or 0 means 1.
int MoveCount(const AnsiAction& a) { return std::max(1, AnsiParam(a, 0, 1)); }

// Both directions include the cursor's own cell and leave the cursor where it is.
void EraseDisplay(LocalScreen& s, int mode) {
  int last = LastWindowRow(s);
  if (mode == 0) {
    FillCells(s, s.row, s.col, kLastColumn, Blank(s));
    if (s.row < last) FillRows(s, s.row + 1, last, Blank(s));
  } else {
    if (s.row > 0) FillRows(s, 0, s.row - 1, Blank(s));
    FillCells(s, s.row, 0, s.col, Blank(s));
  }
}

void EraseLine(LocalScreen& s, int mode) {
  if (mode == 0) FillCells(s, s.row, s.col, kLastColumn, Blank(s));
  if (mode == 1) FillCells(s, s.row, 0, s.col, Blank(s));
  if (mode == 2) FillCells(s, s.row, 0, kLastColumn, Blank(s));
}

// Bit 3 is kept, so brightness survives a colour change: 0x0F with colour 4 becomes 0x0C.
void SetForeLow(uint8_t& attr, int pc) { attr = static_cast<uint8_t>((attr & ~0x07) | (pc & 7)); }
void SetBack(uint8_t& attr, int pc) { attr = static_cast<uint8_t>((attr & 0x8F) | ((pc & 7) << 4)); }

// AnsiDigit maps a PC colour to its ANSI digit; the mapping swaps 1<->4 and 3<->6 only,
// so it also maps an ANSI digit back to the PC colour.
int PcColorOfAnsiDigit(int digit) { return AnsiDigit(digit); }

// Reverse video swaps the low foreground bits with the background; bright and blink stay.
void Reverse(uint8_t& attr) {
  int fore = attr & 7, back = (attr >> 4) & 7;
  SetForeLow(attr, back);
  SetBack(attr, fore);
}

// Brightness, blink and reverse; false when `p` is none of them.
bool ApplyRendition(uint8_t& attr, int p) {
  switch (p) {
    case 0: attr = 0x07; return true;
    case 1: attr |= kBrightBit; return true;
    case 22: attr &= ~kBrightBit; return true;
    case 5:
    case 6: attr |= kBlinkBit; return true;
    case 25: attr &= ~kBlinkBit; return true;
    case 7: Reverse(attr); return true;
    default: return false;
  }
}

// The eight colours, their bright foregrounds and the defaults; false when `p` is none.
bool ApplyColor(uint8_t& attr, int p) {
  if (p >= 30 && p <= 37) {
    SetForeLow(attr, PcColorOfAnsiDigit(p - 30));
  } else if (p == 39) {
    SetForeLow(attr, 7);
  } else if (p >= 40 && p <= 47) {
    SetBack(attr, PcColorOfAnsiDigit(p - 40));
  } else if (p == 49) {
    SetBack(attr, 0);
  } else if (p >= 90 && p <= 97) {
    SetForeLow(attr, PcColorOfAnsiDigit(p - 90));
    attr |= kBrightBit;
  } else if (p >= 100 && p <= 107) {
    SetBack(attr, PcColorOfAnsiDigit(p - 100));
  } else {
    return false;
  }
  return true;
}

// 256-colour and true-colour selections (38 or 48 at `i`) have no PC colour; their own
// parameters must not be read as attributes (the 5 of 38;5;n is no blink). Returns how
// many parameters after `i` they take.
int ExtendedColorLength(const AnsiAction& a, int i) {
  int form = AnsiParam(a, i + 1, 0);
  return form == 5 ? 2 : form == 2 ? 4 : 0;
}

void SelectGraphicRendition(LocalScreen& s, const AnsiAction& a) {
  if (s.mono) return;
  uint8_t attr = s.attr;
  if (a.param_count == 0) attr = 0x07;
  for (int i = 0; i < a.param_count; ++i) {
    int p = AnsiParam(a, i, 0);
    if (ApplyRendition(attr, p) || ApplyColor(attr, p)) continue;
    if (p == 38 || p == 48) i += ExtendedColorLength(a, i);
  }
  s.attr = attr;
}

void Apply(LocalScreen& s, const AnsiAction& a) {
  using K = AnsiActionKind;
  switch (a.kind) {
    case K::kPrint: PutGlyph(s, a.byte); break;
    case K::kCarriageReturn: CarriageReturn(s); break;
    case K::kLineFeed: LineFeed(s); break;
    case K::kBackspace: Backspace(s); break;
    case K::kTab: Tab(s); break;
    case K::kBell: break;
    case K::kSgr: SelectGraphicRendition(s, a); break;
    case K::kClearScreen: ScreenClearWindow(s); break;
    case K::kEraseDisplay: EraseDisplay(s, AnsiParam(a, 0, 0)); break;
    case K::kEraseLine: EraseLine(s, AnsiParam(a, 0, 0)); break;
    case K::kCursorPosition:
      // Positions arrive counted from 1, and missing or 0 means 1: 10;5 becomes row 9, column 4.
      MoveTo(s, std::max(1, AnsiParam(a, 0, 1)) - 1, std::max(1, AnsiParam(a, 1, 1)) - 1);
      break;
    case K::kCursorUp: MoveTo(s, s.row - MoveCount(a), s.col); break;
    case K::kCursorDown: MoveTo(s, s.row + MoveCount(a), s.col); break;
    case K::kCursorForward: MoveTo(s, s.row, s.col + MoveCount(a)); break;
    case K::kCursorBack: MoveTo(s, s.row, s.col - MoveCount(a)); break;
    case K::kSaveCursor:
      s.saved_row = s.row;
      s.saved_col = s.col;
      break;
    // Clamped again because the window may have changed since the save; with nothing saved this
    // goes to the top left.
    case K::kRestoreCursor: MoveTo(s, s.saved_row, s.saved_col); break;
    case K::kAutoWrapOn: s.auto_wrap = true; break;
    case K::kAutoWrapOff: s.auto_wrap = false; break;
    case K::kIgnored: break;
  }
}

// Writes `text` from (row, col) on, cut at the right edge; the cursor stays.
void PutText(LocalScreen& s, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < kScreenColumns; ++i) {
    At(s, row, col + static_cast<int>(i)) = Cell{static_cast<uint8_t>(text[i]), attr};
  }
}

}  // namespace

uint8_t CellAttr(int fore, int back) {
  uint8_t attr = static_cast<uint8_t>(fore & 0x0F);
  // Foreground 30 is 0x1E: low bits 0x0E plus blink, giving 0x8E on background 0.
  if (fore & 0x10) attr |= kBlinkBit;
  SetBack(attr, back);
  return attr;
}

bool LocalScreen::operator==(const LocalScreen& other) const {
  return cells == other.cells && row == other.row && col == other.col && attr == other.attr &&
         status_facts == other.status_facts;
}

Cell ScreenCell(const LocalScreen& s, int row, int col) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenColumns) return Cell{};
  return s.cells[row * kScreenColumns + col];
}

std::string ScreenRowText(const LocalScreen& s, int row) {
  std::string text(kScreenColumns, ' ');
  for (int c = 0; c < kScreenColumns; ++c) text[c] = static_cast<char>(ScreenCell(s, row, c).ch);
  return text;
}

void ScreenWriteAnsi(LocalScreen& s, std::string_view bytes) {
  KeepCursorInside(s);
  AnsiAction action;
  for (char byte : bytes) {
    if (AnsiStep(s.parser, static_cast<uint8_t>(byte), action)) Apply(s, action);
  }
}

// The parser is not touched, so an unfinished ANSI sequence stays pending across a plain write.
void ScreenWritePlain(LocalScreen& s, std::string_view bytes) {
  KeepCursorInside(s);
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (byte) {
      case 0x0D: CarriageReturn(s); break;
      case 0x0A: LineFeed(s); break;
      case 0x08: Backspace(s); break;
      case 0x09: Tab(s); break;
      case 0x07: break;
      default: PutGlyph(s, byte); break;
    }
  }
}

void ScreenNewLine(LocalScreen& s) {
  CarriageReturn(s);
  LineFeed(s);
}

void ScreenSetForeground(LocalScreen& s, int color) {
  // Keeps only the background; blink comes from the new colour, so 0..15 switches it off: 0x97
  // with colour 14 becomes 0x1E.
  s.attr = static_cast<uint8_t>((s.attr & 0x70) | (CellAttr(color, 0) & 0x8F));
}

void ScreenSetBackground(LocalScreen& s, int color) { SetBack(s.attr, color); }

void ScreenClearWindow(LocalScreen& s) {
  FillRows(s, 0, LastWindowRow(s), Blank(s));
  s.row = 0;
  s.col = 0;
}

void ScreenClearAll(LocalScreen& s) {
  FillRows(s, 0, kScreenRows - 1, Blank(s));
  s.status_facts.reset();
  s.row = 0;
  s.col = 0;
}

void ScreenSetStatusRow(LocalScreen& s, std::string_view text, uint8_t attr,
                        std::optional<StatusFacts> facts) {
  FillCells(s, kStatusRow, 0, kLastColumn, Cell{' ', attr});
  PutText(s, kStatusRow, 0, text, attr);
  s.status_facts = std::move(facts);
}

void ScreenShowLocalOff(LocalScreen& s, std::string_view program_name, uint8_t status_attr) {
  FillRows(s, 0, kWindowRows - 1, Cell{' ', status_attr});
  // Centred: the start column counted from 1 is (80 - length) / 2, halves rounded up.
  int length = static_cast<int>(std::min<size_t>(program_name.size(), kScreenColumns));
  // Length 9 gives column 36; length 80 gives 0, raised to 1 so that the index below is not
  // negative.
  int start_column = std::max(1, (kScreenColumns - length + 1) / 2);
  PutText(s, 9, start_column - 1, program_name, status_attr);
  PutText(s, 11, 25, "Local screen mode turned off.", status_attr);
  s.row = 0;
  s.col = 0;
}
