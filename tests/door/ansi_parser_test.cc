/*
 * Feeds byte strings to the ANSI parser one byte at a time and compares the actions that come out,
 * worded as short text such as "sgr(1;33)", with the expected text. Parse collects the actions and
 * Describe words them. The parser object carries an unfinished sequence from one feed to the next,
 * so the table takes a fresh parser for a row, while the split and junk tests keep one across
 * several calls.
 */
#include "door/ansi_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Describe(const AnsiAction& a) {
  using K = AnsiActionKind;
  std::string params;
  for (int i = 0; i < a.param_count; ++i) {
    if (i > 0) params += ';';
    // A negative value marks a parameter left empty and prints as nothing, though its separator
    // stays: "\x1b[;5H" becomes "cup(;5)", distinct from the "cup(0;5)" a written zero would give.
    if (a.params[i] >= 0) params += std::to_string(a.params[i]);
  }
  switch (a.kind) {
    case K::kPrint: return "print(" + std::to_string(a.byte) + ")";
    case K::kCarriageReturn: return "cr";
    case K::kLineFeed: return "lf";
    case K::kBackspace: return "bs";
    case K::kTab: return "tab";
    case K::kBell: return "bell";
    case K::kSgr: return "sgr(" + params + ")";
    case K::kClearScreen: return "clear";
    case K::kEraseDisplay: return "ed(" + params + ")";
    case K::kEraseLine: return "el(" + params + ")";
    case K::kCursorPosition: return "cup(" + params + ")";
    case K::kCursorUp: return "up(" + params + ")";
    case K::kCursorDown: return "down(" + params + ")";
    case K::kCursorForward: return "fwd(" + params + ")";
    case K::kCursorBack: return "back(" + params + ")";
    case K::kSaveCursor: return "save";
    case K::kRestoreCursor: return "restore";
    case K::kAutoWrapOn: return "wrap-on";
    case K::kAutoWrapOff: return "wrap-off";
    case K::kIgnored: return "ignored";
  }
  // Reached only by a kind that has no case above. The switch has no default label, so a compiler
  // can warn when a new kind is left out.
  return "?";
}

// The action list is new for this call but the parser is the caller's, so the text holds only what
// these bytes completed, including a sequence begun in an earlier call.
std::string Parse(AnsiParser& parser, std::string_view bytes) {
  std::vector<AnsiAction> actions;
  // The cast gives the parser byte values from 0 to 255 even where char is signed: "\xb1" arrives
  // as 177.
  for (char b : bytes) AnsiFeed(parser, static_cast<uint8_t>(b), actions);
  std::string text;
  for (const AnsiAction& a : actions) text += (text.empty() ? "" : " ") + Describe(a);
  return text;
}

std::string Parse(std::string_view bytes) {
  AnsiParser parser;
  return Parse(parser, bytes);
}

TEST(AnsiParser, SequencesToActions) {
  struct Case {
    const char* id;
    // A std::string, not a C string, since one row holds a NUL byte and needs its explicit length
    // of 5.
    std::string bytes;
    std::string actions;
  } cases[] = {
      {"text", "Ab", "print(65) print(98)"},
      {"controls", "\r\n\b\t\a", "cr lf bs tab bell"},
      {"other controls are glyphs", std::string("\0\x0c\x1a\x7f\xff", 5),
       "print(0) print(12) print(26) print(127) print(255)"},
      {"sgr", "\x1b[1;33m", "sgr(1;33)"},
      {"sgr without parameters", "\x1b[m", "sgr()"},
      {"empty parameters", "\x1b[;5H", "cup(;5)"},
      {"cursor position f", "\x1b[3;4f", "cup(3;4)"},
      {"clear screen", "\x1b[2J", "clear"},
      {"erase display", "\x1b[J\x1b[0J\x1b[1J", "ed() ed(0) ed(1)"},
      {"erase scrollback is not ours", "\x1b[3J", "ignored"},
      {"erase line", "\x1b[K\x1b[1K\x1b[2K", "el() el(1) el(2)"},
      {"moves", "\x1b[2A\x1b[B\x1b[10C\x1b[0D", "up(2) down() fwd(10) back(0)"},
      {"save and restore", "\x1b[s\x1b[u\x1b" "7\x1b" "8", "save restore save restore"},
      {"autowrap", "\x1b[?7l\x1b[?7h", "wrap-off wrap-on"},
      {"other private modes", "\x1b[?25l\x1b[?7;25h\x1b[=5h", "ignored ignored ignored"},
      {"value clamped", "\x1b[123456A", "up(9999)"},
      {"sixteen parameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m",
       "sgr(1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16)"},
      {"seventeen parameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX",
       "ignored print(88)"},
      {"sub-parameters", "\x1b[38:5:1mX", "ignored print(88)"},
      {"intermediate", "\x1b[1 qX", "ignored print(88)"},
      {"charset selection", "\x1b(BX", "ignored print(88)"},
      {"unknown final", "\x1b[5nX", "ignored print(88)"},
      {"two-byte escape", "\x1b" "cX", "ignored print(88)"},
      {"title string", "\x1b]0;a title\aX", "ignored print(88)"},
      {"string with terminator", "\x1bPq#1\x1b\\X", "ignored print(88)"},
      {"esc restarts", "\x1b[12\x1b[2J", "clear"},
      {"esc esc", "\x1b\x1b[H", "cup()"},
      {"cancel", "\x1b[12\x18X", "print(88)"},
      {"high byte ends a sequence", "\x1b[1\xb1X", "print(177) print(88)"},
      {"control ends a sequence", "\x1b[1\rX", "cr print(88)"},
      {"control ends an escape", "\x1b\nX", "lf print(88)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.bytes), c.actions) << c.id;
}

// The second feed completes nothing and so yields no action, but its digits must survive: the
// pending "4" and the next feed's "4" join into 44, not two parameters.
TEST(AnsiParser, SequenceSplitAcrossFeeds) {
  AnsiParser parser;
  EXPECT_EQ(Parse(parser, "A\x1b["), "print(65)");
  EXPECT_EQ(Parse(parser, "1;4"), "");
  EXPECT_EQ(Parse(parser, "4mB"), "sgr(1;44) print(66)");
}

// Whatever state the junk leaves behind, the ESC that opens the next sequence must drop it, and no
// old parameter may leak into the new one. The 5000 digits and 5000 separators also run far past
// the value and parameter limits.
TEST(AnsiParser, JunkThenWorkingSequence) {
  const std::string junk[] = {
      "\x1b[",
      "\x1b[?",
      "\x1b]unterminated title with text",
      "\x1bP",
      "\x1b(",
      "\x1b[" + std::string(5000, '9'),
      "\x1b[" + std::string(5000, ';'),
      std::string(300, '\x1b'),
      std::string("\x1b[\0\0\0", 6),
      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18",
  };
  for (const std::string& j : junk) {
    AnsiParser parser;
    // The junk's own actions are ignored; only the state it leaves in the parser matters here.
    Parse(parser, j);
    // The Z shows that the parser is back to plain text after the sequence. The message is cut to
    // 40 characters because some junk is thousands long.
    EXPECT_EQ(Parse(parser, "\x1b[5;6HZ"), "cup(5;6) print(90)") << j.substr(0, 40);
  }
}

TEST(AnsiParser, ParamReader) {
  AnsiParser parser;
  std::vector<AnsiAction> actions;
  for (char b : std::string_view("\x1b[;7H")) AnsiFeed(parser, static_cast<uint8_t>(b), actions);
  // Stops the test here if no action came, since the lines below read actions[0].
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(AnsiParam(actions[0], 0, 1), 1);   // left empty
  EXPECT_EQ(AnsiParam(actions[0], 1, 1), 7);
  EXPECT_EQ(AnsiParam(actions[0], 2, 42), 42);  // not given
  // An index below zero gets the fallback too, just as one past the last parameter does.
  EXPECT_EQ(AnsiParam(actions[0], -1, 3), 3);
}

}  // namespace
