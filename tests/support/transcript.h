// Recorded bytes kept as readable text (the goldens in tests/golden), compared byte for
// byte.
//
// A transcript is a list of named sections of bytes. In its text form a line "== NAME"
// starts a section, and each line after it starting "|" or ":" carries bytes.
//
// "|" lines, for what a terminal is sent: a printable ASCII character stands for itself,
// except "\" which is written "\\"; "\r", "\n" and "\e" (ESC) name those bytes and
// "\xHH" any other. A line ends after every "\n" and before 100 columns, and a space that
// would end a line is written "\x20", so an editor that trims lines changes nothing.
//
// ":" lines, for files of records: a hex dump of 16 bytes a line, the offset first and the
// printable characters last between bars (":0010  61 62 ...  |ab...|"). The offset must
// follow on from the lines before; the characters are only for the reader.
//
// Line ends are no bytes; lines starting "#" are comments; empty lines are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Transcript {
  enum class Form { kEscaped, kHexDump };
  struct Section {
    std::string name;
    std::string bytes;
    Form form = Form::kEscaped;
  };
  std::vector<Section> sections;
  void Add(std::string name, std::string bytes, Form form = Form::kEscaped);
  // The section's bytes; nullptr when there is none by that name.
  const std::string* Find(std::string_view name) const;
};

// `comments` go first, each line prefixed "# ".
std::string EncodeTranscript(const Transcript& transcript, std::string_view comments = "");
// nullopt when the text is not a transcript; *why then says where.
std::optional<Transcript> DecodeTranscript(std::string_view text, std::string* why);

// Bytes written as in a transcript's lines, without the line breaks (for messages).
std::string EscapeBytes(std::string_view bytes);

// "" when the two are equal; otherwise where they first differ, with the escaped bytes
// around that offset on both sides.
std::string DescribeDifference(std::string_view expected, std::string_view actual);
