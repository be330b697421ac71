#include "hostio/text_lines.h"

TextLines::TextLines(std::string_view bytes) {
  size_t end = bytes.find(kCtrlZ);
  text_ = std::string(bytes.substr(0, end));
}

std::string TextLines::ReadLine() {
  size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
  std::string line = text_.substr(start, pos_ - start);
  if (pos_ < text_.size()) {
    char end = text_[pos_++];
    if (end == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }
  return line;
}

bool TextLines::EndsWithLineEnd() const {
  return text_.empty() || text_.back() == '\r' || text_.back() == '\n';
}
