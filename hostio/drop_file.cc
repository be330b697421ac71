// The host's drop file INFO.<arg>: lines 1 to 11 read by position, once; the values
// derived from them (local mode, the caller's name, the capped minutes, node 0 as 1);
// and the minutes left as the call goes on, counted on the monotonic clock.
#include <algorithm>

#include "hostio/dos_file.h"
#include "hostio/game_files.h"
#include "hostio/monotonic_clock.h"
#include "hostio/names.h"
#include "hostio/node_settings.h"
#include "hostio/number.h"
#include "hostio/settings_reading.h"
#include "hostio/text_lines.h"

using settings_reading::IsControl;

namespace {

constexpr size_t kMaxCallerName = 30;

// The drop file read by position, counting the file's own lines for error texts.
struct DropFileCursor {
  TextLines& text;
  int line = 1;
};

std::string ReadTextLine(DropFileCursor& in) {
  std::string line = in.text.ReadLine(kMaxTextLength);
  ++in.line;
  return line;
}

enum class NumberRead { kNumber, kEndOfFile, kNotANumber };

NumberRead ReadNumberLine(DropFileCursor& in, int32_t& value) {
  value = 0;
  for (int c = in.text.Peek(); c >= 0 && (c == ' ' || IsControl(c)); c = in.text.Peek()) {
    in.text.Get();
    if (c == '\n' || (c == '\r' && in.text.Peek() != '\n')) ++in.line;
  }
  if (in.text.AtEnd()) return NumberRead::kEndOfFile;
  std::string rest = in.text.ReadLine(kMaxTextLength);
  size_t word_end = 0;
  while (word_end < rest.size() && rest[word_end] != ' ' &&
         !IsControl(static_cast<unsigned char>(rest[word_end]))) {
    ++word_end;
  }
  std::optional<int32_t> number = ParseNumber32(std::string_view(rest).substr(0, word_end));
  if (!number) return NumberRead::kNotANumber;  // in.line still names this line
  value = *number;
  ++in.line;
  return NumberRead::kNumber;
}

enum class LineKind { kText, kNumber };
using StoreNumber = void (*)(NodeSettings& settings, int32_t value);
using StoreText = void (*)(NodeSettings& settings, const std::string& text);

struct DropFileLine {
  LineKind kind;
  StoreNumber number = nullptr;
  StoreText text = nullptr;  // a text line without one is read and passed over
};

// Lines 1 to 11; nothing after them is read.
constexpr DropFileLine kDropFileLines[] = {
    // The record number, handed on whole to the player-file loader.
    {LineKind::kText, nullptr, [](NodeSettings& s, const std::string& t) { s.RecordLine = t; }},
    {LineKind::kNumber,
     [](NodeSettings& s, int32_t v) { s.DisplayMode = static_cast<uint8_t>(v); }},
    {LineKind::kText},
    {LineKind::kText},
    {LineKind::kNumber,
     [](NodeSettings& s, int32_t v) { s.MinutesLeft = static_cast<int16_t>(v); }},
    {LineKind::kText, nullptr, [](NodeSettings& s, const std::string& t) { s.CallerName = t; }},
    {LineKind::kText},
    {LineKind::kText},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.ComPort = static_cast<uint8_t>(v); }},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.BaudRate = v; }},
    {LineKind::kNumber, [](NodeSettings& s, int32_t v) { s.LockedBaud = v; }},
};

void DeriveFromDropFile(NodeSettings& settings) {
  settings.LocalMode = settings.ComPort == 0 || settings.BaudRate == 0;
  settings.CallerName = UpperCase(settings.CallerName).substr(0, kMaxCallerName);
  if (settings.NodeNumber == 0) settings.NodeNumber = 1;
  // A signed minute count against an unsigned limit: a MaxTime above 32767 caps nothing,
  // and a negative MinutesLeft is never raised to it.
  if (int{settings.MinutesLeft} > int{settings.MaxTime}) {
    settings.MinutesLeft = static_cast<int16_t>(settings.MaxTime);
  }
}

}  // namespace

std::optional<std::string> ParseDropFile(TextLines& lines, std::string_view node_arg,
                                         NodeSettings& settings) {
  DropFileCursor in{lines};
  for (const DropFileLine& line : kDropFileLines) {
    if (line.kind == LineKind::kText) {
      std::string text = ReadTextLine(in);
      if (line.text) line.text(settings, text);
      continue;
    }
    int32_t value;
    if (ReadNumberLine(in, value) == NumberRead::kNotANumber) {
      return "Invalid number on line " + std::to_string(in.line) + " of INFO." +
             std::string(node_arg);
    }
    line.number(settings, value);
  }
  DeriveFromDropFile(settings);
  return std::nullopt;
}

std::optional<std::string> ParseDropFile(std::string_view bytes, std::string_view node_arg,
                                         NodeSettings& settings) {
  TextLines lines(bytes);
  return ParseDropFile(lines, node_arg, settings);
}

std::optional<std::string> ReadDropFile(std::string_view node_arg, NodeSettings& settings) {
  settings.StartClock = MonotonicClockMs();
  std::optional<DosFile> file = DosFile::OpenIfReadable(DropFileName(node_arg));
  if (!file) return "Error in opening \"INFO." + std::string(node_arg) + "\"";
  TextLines lines(settings_reading::PiecesOf(*file));
  std::optional<std::string> error = ParseDropFile(lines, node_arg, settings);
  file->Close();
  return error;
}

int MinutesRemaining(const NodeSettings& settings, int64_t now_ms, int adjustment_minutes) {
  int64_t elapsed_minutes = now_ms > settings.StartClock ? (now_ms - settings.StartClock) / 60000 : 0;
  int64_t left = int64_t{settings.MinutesLeft} - elapsed_minutes + adjustment_minutes;
  return static_cast<int>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}
