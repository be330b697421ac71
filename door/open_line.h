// The line the module is writing to both sides: what was written since its last line
// end or clear screen, in order (text and colour changes), and the colours in force where
// it began.
//
// A key read waits under the prompt the module has just written, which is this line.
// When something else was written below it before any key answered it (the sysop's
// chat, the idle guard's warning), the read writes it again as it stood, so the caller
// answers the question that is on the screen and nothing is answered for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostio/sgr.h"

struct OpenLine {
  struct Piece {
    int color = -1;    // a colour change (0..31), or -1 for text
    std::string text;
  };
  ColorInForce caller_color;  // where the line began
  uint8_t local_attr = 0x07;  // the local screen's colour there
  std::vector<Piece> pieces;
};

// A new line begins with these colours in force: nothing written on it yet.
void OpenLineBegin(OpenLine& line, const ColorInForce& caller_color, uint8_t local_attr);
void OpenLineAddText(OpenLine& line, std::string_view text);
// A colour change that took effect.
void OpenLineAddColor(OpenLine& line, int color);
// True once text was written on the line (the cursor is past its start).
bool OpenLineHasText(const OpenLine& line);
