/*
 * Turns named sections of bytes into line-based text and back, and describes where two byte
 * strings part. Encoding writes "#" comments, a "== name" line for each section, then its bytes as
 * "|" lines of escaped text or ":" lines of hex dump. Decoding picks the line's kind by the same
 * first characters and appends its bytes to the latest section. Line breaks in the text carry no
 * data: a newline byte is written as an escape.
 */
#include "tests/support/transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr size_t kLineWidth = 100;
constexpr size_t kContextBytes = 48;

std::string EscapeByte(unsigned char byte) {
  switch (byte) {
    case '\\': return "\\\\";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case 0x1b: return "\\e";
    default: break;
  }
  if (byte >= 0x20 && byte < 0x7f) return std::string(1, static_cast<char>(byte));
  // Two digits always follow \x, so a digit after the byte is not taken into it: byte 7 and then
  // "1" is written \x071. The buffer holds four characters and the terminating null.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One "|" line's bytes; false on a malformed escape.
bool DecodeLine(std::string_view line, std::string& out) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    // A backslash that ends the line has nothing to escape.
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'e': out += '\x1b'; break;
      case 'x': {
        // A digit beyond the end of the line counts as -1, so a cut-off escape is refused rather
        // than read out of bounds.
        int high = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
        int low = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step then moves past the second one.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

constexpr size_t kDumpWidth = 16;

void DumpBytes(std::string_view bytes, std::string& text) {
  for (size_t at = 0; at < bytes.size(); at += kDumpWidth) {
    std::string_view row = bytes.substr(at, kDumpWidth);
    char head[24];
    std::snprintf(head, sizeof head, ":%04zx ", at);
    std::string line = head, shown;
    for (unsigned char byte : row) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", byte);
      line += hex;
      shown += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    // Each missing byte takes the three columns of " xx", so a last row of 5 bytes gets 33 spaces
    // and its text column lines up.
    line += std::string(3 * (kDumpWidth - row.size()), ' ');
    text += line + "  |" + shown + "|\n";
  }
}

// One ":" line's bytes, at offset `at` of the section; false when it is no dump line.
bool UndumpLine(std::string_view line, size_t at, std::string& out) {
  std::istringstream words{std::string(line)};
  std::string word;
  // The offset must equal the bytes decoded so far, so a lost, repeated or swapped row is refused:
  // after two full rows only 0020 fits. The digit check turns away forms strtoul would accept,
  // such as a 0x prefix.
  if (!(words >> word) || word.size() < 4 ||
      std::strtoul(word.c_str(), nullptr, 16) != at ||
      word.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  // The text column starts with a bar and is ignored, so only the hex digits decide the bytes.
  while (words >> word && word[0] != '|') {
    if (word.size() != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) return false;
    out += static_cast<char>(HexDigit(word[0]) * 16 + HexDigit(word[1]));
  }
  return true;
}

void EncodeBytes(std::string_view bytes, std::string& text) {
  std::string line;
  auto end_line = [&] {
    // No encoded line ends in a bare space, which an editor might strip; DecodeLine reads \x20
    // back as the same byte.
    if (!line.empty() && line.back() == ' ') line.replace(line.size() - 1, 1, "\\x20");
    text += "|" + line + "\n";
    line.clear();
  };
  for (unsigned char byte : bytes) {
    std::string piece = EscapeByte(byte);
    // Content stops at 95 characters; the leading bar and the three more that a final \x20 can add
    // make 99, within kLineWidth. A piece is added whole, so no escape is split between lines.
    if (line.size() + piece.size() > kLineWidth - 5) end_line();
    line += piece;
    if (byte == '\n') end_line();
  }
  // Flushes bytes after the last newline; an empty section writes no line at all.
  if (!line.empty()) end_line();
}

std::string Context(std::string_view bytes, size_t at) {
  // Clamped at the start, as the subtraction would wrap for an unsigned size: a difference at byte
  // 60 shows from byte 12, one at byte 10 from byte 0.
  size_t from = at > kContextBytes ? at - kContextBytes : 0;
  size_t to = std::min(bytes.size(), at + kContextBytes);
  std::string shown = from > 0 ? "..." : "";
  shown += EscapeBytes(bytes.substr(from, at - from));
  shown += " >>> ";
  // The difference lies at the end when this string is a prefix of the other.
  shown += at < bytes.size() ? EscapeBytes(bytes.substr(at, to - at)) : "(end)";
  if (to < bytes.size()) shown += "...";
  return shown;
}

}  // namespace

void Transcript::Add(std::string name, std::string bytes, Form form) {
  sections.push_back({std::move(name), std::move(bytes), form});
}

const std::string* Transcript::Find(std::string_view name) const {
  // With a repeated name the first section wins. The pointer refers into this transcript and must
  // not outlive it.
  for (const Section& section : sections) {
    if (section.name == name) return &section.bytes;
  }
  return nullptr;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) text += EscapeByte(byte);
  return text;
}

std::string EncodeTranscript(const Transcript& transcript, std::string_view comments) {
  std::string text;
  while (!comments.empty()) {
    size_t end = comments.find('\n');
    std::string_view line = comments.substr(0, end);
    text += line.empty() ? "#\n" : "# " + std::string(line) + "\n";
    comments.remove_prefix(end == std::string_view::npos ? comments.size() : end + 1);
  }
  for (const Transcript::Section& section : transcript.sections) {
    text += "\n== " + section.name + "\n";
    if (section.form == Transcript::Form::kHexDump) {
      DumpBytes(section.bytes, text);
    } else {
      EncodeBytes(section.bytes, text);
    }
  }
  return text;
}

std::optional<Transcript> DecodeTranscript(std::string_view text, std::string* why) {
  Transcript transcript;
  int number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in *why matches the text as an editor shows
    // it.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    bool ok = true;
    if (line.starts_with("== ")) {
      transcript.Add(std::string(line.substr(3)), "");
    } else if (line[0] == '|' && !transcript.sections.empty()) {
      // A data line before any "== " header has no section to join and falls through to the error
      // below.
      ok = DecodeLine(line.substr(1), transcript.sections.back().bytes);
    } else if (line[0] == ':' && !transcript.sections.empty()) {
      Transcript::Section& section = transcript.sections.back();
      section.form = Transcript::Form::kHexDump;
      // The size is passed by value, so the row is checked against the offset from before its own
      // bytes were added.
      ok = UndumpLine(line.substr(1), section.bytes.size(), section.bytes);
    } else {
      ok = false;
    }
    if (!ok) {
      if (why) *why = "line " + std::to_string(number) + ": " + std::string(line);
      return std::nullopt;
    }
  }
  return transcript;
}

std::string DescribeDifference(std::string_view expected, std::string_view actual) {
  if (expected == actual) return "";
  // Stops at the end of the shorter string, so "abc" against "abcd" differs at byte 3.
  auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  size_t at = static_cast<size_t>(e - expected.begin());
  (void)a;
  std::string text = "first difference at byte " + std::to_string(at) + " (expected " +
                     std::to_string(expected.size()) + " bytes, recorded " +
                     std::to_string(actual.size()) + ")\n";
  text += "  expected: " + Context(expected, at) + "\n";
  text += "  recorded: " + Context(actual, at) + "\n";
  return text;
}
