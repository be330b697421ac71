/*
 * Writes colour-coded text as alternating runs of plain text and colour changes. One loop does the
 * parsing for both the door and the local console, and the public write functions differ only in
 * the table of calls they hand it and in the line end some add. The header and the MORE pause are
 * built on top of them.
 */
#include "module/color_text.h"

#include <string>

#include "hostio/text_lines.h"

namespace {

constexpr char kCodeMark = '`';
constexpr std::string_view kHeaderSeparator =
    "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2";

struct Writer {
  void (*write)(Door&, std::string_view);
  void (*set_color)(Door&, int);
};

constexpr Writer kDoorWriter = {
    [](Door& d, std::string_view s) { d.WriteText(s); },
    [](Door& d, int c) { d.SetColor(c); },
};
constexpr Writer kLocalWriter = {
    [](Door& d, std::string_view s) { d.LocalWrite(s); },
    [](Door& d, int c) { d.LocalSetColor(c); },
};

// Each turn writes what stands before the next mark, applies the code and drops both, so "`2Hi"
// sets colour 2 and then writes "Hi". The cut comes before the parsing, so code characters count
// towards the limit.
void Render(Door& door, const Writer& writer, std::string_view text) {
  if (text.size() > kMaxTextLength) text = text.substr(0, kMaxTextLength);
  for (;;) {
    size_t mark = text.find(kCodeMark);
    if (mark == std::string_view::npos) break;
    if (mark > 0) writer.write(door, text.substr(0, mark));
    if (mark + 1 < text.size()) {
      int color = ColorOfCode(text[mark + 1]);
      if (color >= 0) writer.set_color(door, color);
      text.remove_prefix(mark + 2);
    } else {
      text.remove_prefix(mark + 1);
    }
  }
  writer.write(door, text);
}

}  // namespace

int ColorOfCode(char code) {
  if (code >= '1' && code <= '9') return code - '0';
  // '0' comes after '9' in this order, so it gives 10 and not 0.
  switch (code) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
  }
  return -1;
}

void ColorWrite(Door& door, std::string_view text) { Render(door, kDoorWriter, text); }

void ColorWriteLn(Door& door, std::string_view text) {
  ColorWrite(door, text);
  door.WriteLine("");
}

void LocalColorWrite(Door& door, std::string_view text) { Render(door, kLocalWriter, text); }

void LocalColorWriteLn(Door& door, std::string_view text) {
  LocalColorWrite(door, text);
  door.LocalNewLine();
}

void BlankLine(Door& door) { door.WriteLine(""); }

void ShowHeader(Door& door, std::string_view title) {
  door.ClearScreen();
  // The joined string lives until the call returns, so the view made from it stays valid.
  LocalColorWriteLn(door, std::string("`2") + std::string(title));
  LocalColorWriteLn(door, kHeaderSeparator);
  BlankLine(door);
}

void MorePrompt(Door& door) {
  ColorWrite(door, "`0<`2MORE`0>");
  door.ReadKey();
  BlankLine(door);
  BlankLine(door);
}
