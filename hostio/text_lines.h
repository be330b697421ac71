// Reading the text files the programs share with the host and the BBS.
//
// A line ends at CR LF, at a lone CR or at a lone LF (files kept on Linux end in LF
// alone); a Ctrl-Z (26) ends the text, and nothing from it on is read. Lines come back
// whole, without their end; callers that look at only the first 255 characters cut
// them themselves.
#pragma once

#include <string>
#include <string_view>

constexpr char kCtrlZ = 26;
constexpr size_t kMaxTextLength = 255;

class TextLines {
 public:
  explicit TextLines(std::string_view bytes);

  bool AtEnd() const { return pos_ >= text_.size(); }
  std::string ReadLine();

  // Byte-level access, for readers that skip line ends between values.
  int Peek() const { return AtEnd() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  int Get() { return AtEnd() ? -1 : static_cast<unsigned char>(text_[pos_++]); }
  // Skips the rest of the current line and its end.
  void SkipLine() { ReadLine(); }

  // True when the text (up to any Ctrl-Z) ends in a line end, or is empty.
  bool EndsWithLineEnd() const;

 private:
  std::string text_;
  size_t pos_ = 0;
};
