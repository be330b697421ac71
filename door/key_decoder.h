// The sysop's keyboard: raw bytes from the local terminal to keys.
//
// F1, F2, F7, F8 and F10 are recognised in the xterm and Linux-console encodings:
//   F1  ESC O P, ESC [ 1 1 ~, ESC [ [ A        F7   ESC [ 1 8 ~
//   F2  ESC O Q, ESC [ 1 2 ~, ESC [ [ B        F8   ESC [ 1 9 ~
//                                              F10  ESC [ 2 1 ~
// Every other escape sequence (cursor keys, other function keys, keys with modifiers,
// Alt with a key) is dropped whole. An ESC that nothing follows for 100 ms is the Escape
// key; so is an ESC followed by another ESC. A sequence that stops half-way is dropped
// after the same 100 ms. On a keyboard that is not a terminal (a pipe or a file), LF and
// CR LF are Enter (CR). All other bytes are keys as they are.
#pragma once

#include <cstdint>
#include <vector>

enum class LocalKeyKind { kChar, kF1, kF2, kF7, kF8, kF10 };

struct LocalKey {
  LocalKeyKind kind = LocalKeyKind::kChar;
  char ch = 0;  // kChar only; the Escape key is 27
  bool operator==(const LocalKey&) const = default;
};

constexpr int64_t kLoneEscapeMs = 100;
constexpr int kKeySequenceMax = 16;

enum class KeyState : uint8_t {
  kGround,
  kEscape,          // ESC seen
  kCsi,             // ESC [
  kSs3,             // ESC O
  kLinuxFunction,   // ESC [ [
};

struct KeyDecoder {
  bool lf_is_enter = false;
  KeyState state = KeyState::kGround;
  // The parameter and intermediate bytes of the pending sequence; a longer sequence is
  // still consumed to its end, but never matches.
  uint8_t sequence[kKeySequenceMax] = {};
  int sequence_length = 0;
  bool sequence_overflow = false;
  int64_t last_byte_ms = 0;  // when the pending sequence last grew
  bool after_cr = false;       // the previous byte was CR (for CR LF as one Enter)
};

void DecodeKeyByte(KeyDecoder& d, uint8_t byte, int64_t now_ms, std::vector<LocalKey>& out);
// Settles a pending sequence whose 100 ms have passed: a lone ESC becomes the Escape key.
void DecodeKeyTimeout(KeyDecoder& d, int64_t now_ms, std::vector<LocalKey>& out);
// Settles a pending sequence at once, as at the end of input.
void DecodeKeyFlush(KeyDecoder& d, std::vector<LocalKey>& out);
// Milliseconds until DecodeKeyTimeout is due (0: now), -1 when nothing is pending.
int DecodeKeyWaitMs(const KeyDecoder& d, int64_t now_ms);
