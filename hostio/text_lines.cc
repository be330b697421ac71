/*
 * Splits text into lines across piece boundaries. Both constructors feed one window, which Refill
 * replaces once pos_ reaches its end; an empty source_ makes the end of the text final.
 */
#include "hostio/text_lines.h"

#include <algorithm>

TextLines::TextLines(std::string_view bytes) : window_(bytes) { CutAtCtrlZ(); }

TextLines::TextLines(Source source) : source_(std::move(source)) {}

void TextLines::CutAtCtrlZ() {
  size_t end = window_.find(kCtrlZ);
  if (end == std::string_view::npos) return;
  window_ = window_.substr(0, end);
  source_ = nullptr;
}

bool TextLines::Refill() {
  while (source_) {
    size_t n = source_(piece_.data(), piece_.size());
    if (n == 0) {
      source_ = nullptr;
      break;
    }
    window_ = std::string_view(piece_.data(), n);
    pos_ = 0;
    CutAtCtrlZ();
    if (!window_.empty()) return true;
  }
  return false;
}

std::string TextLines::ReadLine(size_t keep) {
  std::string line;
  while (Available()) {
    size_t end = window_.find_first_of("\r\n", pos_);
    size_t stop = end == std::string_view::npos ? window_.size() : end;
    // Room shrinks across pieces: with keep 5 and 3 characters held it is 2. At 0, pos_ still
    // moves on.
    size_t room = keep - std::min(keep, line.size());
    line.append(window_.substr(pos_, std::min(room, stop - pos_)));
    pos_ = stop;
    if (end != std::string_view::npos) break;
  }
  // Peek may fetch the next piece, so a CR LF split between two pieces is still one line end.
  if (Get() == '\r' && Peek() == '\n') Get();
  return line;
}

bool EndsWithLineEnd(std::string_view bytes) {
  std::string_view text = bytes.substr(0, bytes.find(kCtrlZ));
  return text.empty() || text.back() == '\r' || text.back() == '\n';
}
