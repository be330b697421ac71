// Bytes to actions: the ANSI interpreter of the local screen, without the screen.
//
// The parser is a small state machine fed one byte at a time. Each byte yields at most
// one action: a glyph to print, a control (CR, LF, BS, TAB, BEL) or a finished escape
// sequence. It follows the conventions of the callers' ANSI-BBS terminals; what the
// actions do to a screen is decided by local_screen.
//
// Caller bytes reach this parser (chat text, names), so it survives any input:
// parameters live in a fixed buffer (a value is clamped, a seventeenth parameter makes
// the sequence ignored), a byte that cannot belong to a sequence ends it and is then
// taken as ordinary input, and ESC starts a fresh sequence from every state.
#pragma once

#include <cstdint>
#include <vector>

enum class AnsiActionKind {
  kPrint,           // `byte` is a CP437 glyph
  kCarriageReturn,
  kLineFeed,
  kBackspace,
  kTab,
  kBell,
  kSgr,             // ESC [ ... m
  kClearScreen,     // ESC [ 2 J: clear and home (ANSI-BBS)
  kEraseDisplay,    // ESC [ J, ESC [ 0 J (cursor to end), ESC [ 1 J (start to cursor)
  kEraseLine,       // ESC [ K, 0 K, 1 K, 2 K
  kCursorPosition,  // ESC [ row ; col H (or f), 1-based
  kCursorUp,
  kCursorDown,
  kCursorForward,
  kCursorBack,
  kSaveCursor,      // ESC [ s, ESC 7
  kRestoreCursor,   // ESC [ u, ESC 8
  kAutoWrapOn,      // ESC [ ? 7 h
  kAutoWrapOff,     // ESC [ ? 7 l
  kIgnored,         // a complete sequence that this interpreter does not act on
};

constexpr int kAnsiMaxParams = 16;
constexpr int kAnsiMaxParamValue = 9999;

struct AnsiAction {
  AnsiActionKind kind = AnsiActionKind::kIgnored;
  uint8_t byte = 0;               // kPrint: the glyph; a sequence: its final byte
  int params[kAnsiMaxParams] = {};  // -1: the parameter was left empty
  int param_count = 0;              // only the first param_count entries are set
};

// Parameter `index` of a sequence, or `fallback` when it was not given or left empty.
int AnsiParam(const AnsiAction& action, int index, int fallback);

enum class AnsiState : uint8_t {
  kGround,
  kEscape,              // after ESC
  kEscapeIntermediate,  // ESC, then bytes 0x20-0x2F: consumed up to the final byte
  kCsiParam,            // ESC [
  kCsiIgnore,           // a sequence to be consumed and ignored up to its final byte
  kString,              // ESC ] / P / X / ^ / _ : swallowed up to BEL or the next ESC
};

struct AnsiParser {
  AnsiState state = AnsiState::kGround;
  bool is_private = false;  // "?" right after ESC [
  int params[kAnsiMaxParams] = {};
  int param_count = 0;
};

// Feeds one byte; returns true and fills `action` when the byte completes an action.
bool AnsiStep(AnsiParser& parser, uint8_t byte, AnsiAction& action);

// The same, appending to `out`.
void AnsiFeed(AnsiParser& parser, uint8_t byte, std::vector<AnsiAction>& out);
