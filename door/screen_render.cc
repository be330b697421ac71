#include "door/screen_render.h"

#include <algorithm>

#include "door/status_line.h"
#include "hostio/sgr.h"

namespace {

// CP437 as the IBM PC's text screen shows it, control range and DEL included.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendCursorTo(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kCp437[byte]; }

void AppendGlyph(std::string& out, uint8_t byte, bool utf8) {
  if (utf8) {
    AppendUtf8(out, Cp437ToUnicode(byte));
  } else if (byte >= 0x20 && byte <= 0x7E) {
    out += static_cast<char>(byte);
  } else {
    out += '?';
  }
}

std::string AttrSequence(uint8_t attr) {
  std::string seq = "\x1b[0;";
  if (attr & 0x08) seq += "1;";
  if (attr & 0x80) seq += "5;";
  seq += std::to_string(30 + AnsiDigit(attr & 0x07));
  seq += ';';
  seq += std::to_string(40 + AnsiDigit((attr >> 4) & 0x07));
  seq += 'm';
  return seq;
}

constexpr int kShortGap = 4;

namespace {

// Where the model goes on a terminal of a given size: the status row on the terminal's
// last row; above it as many window rows as fit, the R-1 that end at the cursor's row
// when fewer than 24 do. Rows between the window and the status row of a taller
// terminal stay blank (ESC [ 2 J cleared them and nothing is ever drawn there). A
// terminal narrower than the model gets the status line laid out in its own width, so
// that it keeps the minutes left and the node; any other status row is cut.
struct View {
  int rows = 0, cols = 0;
  int window_top = 0;    // the model's row shown on the terminal's first row
  int window_shown = 0;  // how many window rows the terminal shows
  std::array<Cell, kScreenColumns> status;  // the status row as the terminal shows it
};

View ViewOf(const LocalScreen& s, int term_rows, int term_cols) {
  View v;
  v.rows = std::max(term_rows, 0);
  v.cols = std::clamp(term_cols, 0, kScreenColumns);
  if (v.rows == 0) return v;
  v.window_shown = std::min(kWindowRows, v.rows - 1);
  int last_top = kWindowRows - v.window_shown;
  v.window_top = std::clamp(s.row - v.window_shown + 1, 0, last_top);
  for (int c = 0; c < kScreenColumns; ++c) v.status[c] = ScreenCell(s, kStatusRow, c);
  if (s.status_facts && v.cols < kScreenColumns) {
    std::string text = StatusLineText(*s.status_facts, v.cols);
    uint8_t attr = v.status[0].attr;
    for (int c = 0; c < v.cols; ++c) v.status[c] = Cell{static_cast<uint8_t>(text[c]), attr};
  }
  return v;
}

bool RowIsDrawn(const View& v, int r) { return r < v.window_shown || r == v.rows - 1; }

Cell ShownCell(const LocalScreen& s, const View& v, int r, int c) {
  if (r == v.rows - 1) return c >= 0 && c < kScreenColumns ? v.status[c] : Cell{};
  return ScreenCell(s, v.window_top + r, c);
}

// What the terminal is known to do next: where its cursor is and which colour it writes
// in; -1: not known.
struct Pen {
  int row = -1, col = -1, color = -1;
};

// Brings the terminal's cursor to (r, c). A short run of unchanged cells in the colour in
// force is cheaper to write again than to jump over (a word gap costs one byte instead
// of eight).
void BringCursorTo(std::string& out, const Pen& pen, const LocalScreen& s, const View& v,
                   int r, int c, bool utf8) {
  if (r == pen.row && c == pen.col) return;
  bool rewrite = r == pen.row && pen.col >= 0 && pen.col < c && c - pen.col <= kShortGap;
  for (int g = pen.col; rewrite && g < c; ++g) rewrite = ShownCell(s, v, r, g).attr == pen.color;
  if (!rewrite) {
    AppendCursorTo(out, r, c);
    return;
  }
  for (int g = pen.col; g < c; ++g) AppendGlyph(out, ShownCell(s, v, r, g).ch, utf8);
}

void Draw(std::string& out, Pen& pen, Cell cell, int r, int c, int cols, bool utf8) {
  if (cell.attr != pen.color) {
    out += AttrSequence(cell.attr);
    pen.color = cell.attr;
  }
  AppendGlyph(out, cell.ch, utf8);
  pen.row = r;
  // After the last column the cursor's place depends on the terminal; go by address.
  pen.col = c + 1 < cols ? c + 1 : -1;
}

// Puts the cursor where after's is. It stays in the window; a terminal of one row has none
// and shows it on the status row.
void PlaceCursor(std::string& out, const Pen& pen, const LocalScreen* before,
                 const LocalScreen& after, const View& view) {
  int target_row = view.window_shown == 0
                       ? view.rows - 1
                       : std::clamp(after.row - view.window_top, 0, view.window_shown - 1);
  int target_col = std::clamp(after.col, 0, view.cols - 1);
  bool cursor_unchanged = before != nullptr && out.empty() && before->row == after.row &&
                          before->col == after.col;
  if (!cursor_unchanged && (target_row != pen.row || target_col != pen.col)) {
    AppendCursorTo(out, target_row, target_col);
  }
}

}  // namespace

std::string RenderScreen(const LocalScreen* before, const LocalScreen& after, bool utf8,
                         int term_rows, int term_cols) {
  View view = ViewOf(after, term_rows, term_cols);
  View before_view = before != nullptr ? ViewOf(*before, term_rows, term_cols) : view;
  std::string out;
  if (before == nullptr) out = "\x1b[0m\x1b[?7l\x1b[2J";
  Pen pen;
  for (int r = 0; r < view.rows; ++r) {
    if (!RowIsDrawn(view, r)) continue;
    for (int c = 0; c < view.cols; ++c) {
      Cell cell = ShownCell(after, view, r, c);
      if (before != nullptr && ShownCell(*before, before_view, r, c) == cell) continue;
      BringCursorTo(out, pen, after, view, r, c, utf8);
      Draw(out, pen, cell, r, c, view.cols, utf8);
    }
  }
  if (view.rows == 0 || view.cols == 0) return out;
  PlaceCursor(out, pen, before, after, view);
  return out;
}
