/*
 * Keeps the line as a list of pieces in which adjoining texts are merged and each colour change
 * stands alone.
 */
#include "door/open_line.h"

void OpenLineBegin(OpenLine& line, const ColorInForce& caller_color, uint8_t local_attr) {
  line.caller_color = caller_color;
  line.local_attr = local_attr;
  line.pieces.clear();
}

void OpenLineAddText(OpenLine& line, std::string_view text) {
  // An empty piece would make OpenLineHasText report text where none was written.
  if (text.empty()) return;
  if (!line.pieces.empty() && line.pieces.back().color < 0) {
    line.pieces.back().text += text;
  } else {
    line.pieces.push_back({-1, std::string(text)});
  }
}

void OpenLineAddColor(OpenLine& line, int color) { line.pieces.push_back({color, {}}); }

bool OpenLineHasText(const OpenLine& line) {
  for (const OpenLine::Piece& piece : line.pieces) {
    if (piece.color < 0) return true;
  }
  return false;
}
