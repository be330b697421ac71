// Reading the text files the programs share with the host and the BBS.
//
// A line ends at CR LF, at a lone CR or at a lone LF (files kept on Linux end in LF
// alone); a Ctrl-Z (26) ends the text, and nothing from it on is read.
//
// The text comes either whole, from bytes in memory, or from a source that hands it over
// in pieces (a file read kPieceSize bytes at a time), so that a file of any size is
// read in bounded memory: ReadLine(keep) keeps a line's first `keep` characters and
// passes over the rest without storing it, and nothing else of the text is held but
// the current piece. ReadLine() keeps the whole line (the installer rewrites the lines
// it keeps byte for byte).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

constexpr char kCtrlZ = 26;
constexpr size_t kMaxTextLength = 255;

class TextLines {
 public:
  // Fills up to size bytes at data and says how many; 0 at the end of the text.
  using Source = std::function<size_t(char* data, size_t size)>;
  static constexpr size_t kPieceSize = 4096;

  // The bytes are not copied: they must outlive the reader.
  explicit TextLines(std::string_view bytes);
  explicit TextLines(Source source);
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  bool AtEnd() { return !Available(); }
  // The rest of the current line without its end, at most `keep` characters of it; the
  // whole line and its end are passed over.
  std::string ReadLine(size_t keep = std::string::npos);

  // Byte-level access, for readers that skip line ends between values.
  int Peek() { return Available() ? static_cast<unsigned char>(window_[pos_]) : -1; }
  int Get() { return Available() ? static_cast<unsigned char>(window_[pos_++]) : -1; }
  // Skips the rest of the current line and its end.
  void SkipLine() { ReadLine(0); }

 private:
  // True when a byte is there at pos_, after taking the next piece if need be.
  bool Available() { return pos_ < window_.size() || Refill(); }
  bool Refill();
  // The window ends at a Ctrl-Z in it, and nothing more is taken from the source.
  void CutAtCtrlZ();

  std::string_view window_;  // the bytes at hand: all of them, or the current piece
  size_t pos_ = 0;
  Source source_;            // empty once the text has ended
  std::array<char, kPieceSize> piece_;
};

// True when the text (up to any Ctrl-Z) ends in a line end, or is empty.
bool EndsWithLineEnd(std::string_view bytes);
