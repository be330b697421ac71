/*
 * Feeds bytes to the decoder that turns keyboard input into keys, and compares the keys as text.
 * KeyDecoder keeps an unfinished escape sequence between calls; DecodeKeyByte, DecodeKeyTimeout
 * and DecodeKeyFlush append whatever keys are settled to the caller's vector. The time is an
 * argument in milliseconds, so the tests choose the gaps between bytes without sleeping.
 */
#include "door/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the keys with spaces, function keys by name and characters by byte value, so F10 followed
// by b reads "F10 98".
std::string Describe(const std::vector<LocalKey>& keys) {
  std::string text;
  for (const LocalKey& k : keys) {
    if (!text.empty()) text += ' ';
    switch (k.kind) {
      case LocalKeyKind::kF1: text += "F1"; break;
      case LocalKeyKind::kF2: text += "F2"; break;
      case LocalKeyKind::kF7: text += "F7"; break;
      case LocalKeyKind::kF8: text += "F8"; break;
      case LocalKeyKind::kF10: text += "F10"; break;
      case LocalKeyKind::kChar:
        // Goes through unsigned char so that byte 0xE9 reads 233 and not a negative number where
        // char is signed.
        text += std::to_string(static_cast<unsigned char>(k.ch));
        break;
    }
  }
  return text;
}

// Feeds all bytes at one instant, then lets a long time pass.
std::string Decode(std::string_view bytes, bool lf_is_enter = false) {
  KeyDecoder d;
  d.lf_is_enter = lf_is_enter;
  std::vector<LocalKey> keys;
  for (char b : bytes) DecodeKeyByte(d, static_cast<uint8_t>(b), 1000, keys);
  // Far beyond the 100 ms wait, so whatever is pending gets settled: a lone escape comes out as
  // 27, a half sequence as nothing.
  DecodeKeyTimeout(d, 5000, keys);
  return Describe(keys);
}

// Sequences that are not one of the known function keys vanish whole, without leaking their bytes
// as characters. A control or high byte inside a sequence drops it but still counts as a key: ESC
// [ 1 CR x gives 13 120.
TEST(KeyDecoder, Encodings) {
  struct Case {
    const char* id;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"plain keys", "aZ1", "97 90 49"},
      {"F1 xterm", "\x1bOP", "F1"},
      {"F2 xterm", "\x1bOQ", "F2"},
      {"F1 vt220", "\x1b[11~", "F1"},
      {"F2 vt220", "\x1b[12~", "F2"},
      {"F1 linux", "\x1b[[A", "F1"},
      {"F2 linux", "\x1b[[B", "F2"},
      {"F3..F5 linux ignored", "\x1b[[C\x1b[[D\x1b[[E", ""},
      {"F7", "\x1b[18~", "F7"},
      {"F8", "\x1b[19~", "F8"},
      {"F10", "\x1b[21~", "F10"},
      {"other function keys ignored", "\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[20~\x1b[23~\x1b[24~", ""},
      {"cursor keys ignored", "\x1b[A\x1b[B\x1bOC\x1b[1;5D\x1b[H", ""},
      {"modified F keys ignored", "\x1b[1;2P\x1bO2P\x1b[18;2~\x1b[11;5~", ""},
      {"alt with a key ignored", "\x1bx\x1b\r", ""},
      {"keys around sequences", "a\x1b[21~b\x1bOPc", "97 F10 98 F1 99"},
      {"lone escape", "\x1b", "27"},
      {"escape escape", "\x1b\x1b", "27 27"},
      {"escape before a sequence", "\x1b\x1b[19~", "27 F8"},
      {"half sequence dropped", "\x1b[1", ""},
      {"sequence cut by a control", "\x1b[1\rx", "13 120"},
      {"sequence cut by a high byte", "\x1b[1\xe9", "233"},
      {"overlong sequence dropped", "\x1b[" + std::string(40, '1') + "~x", "120"},
      {"overlong F-key look-alike", "\x1b[" + std::string(14, '0') + "11~", ""},
      {"terminal CR", "\r", "13"},
      {"terminal LF is Ctrl-J", "\n", "10"},
      {"control keys", std::string("\x01\x03\x0e\0", 4), "1 3 14 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.id;
}

// With lf_is_enter a line feed becomes 13, except right after a carriage return, where it is
// swallowed. In CR x LF the x breaks the pair, hence two 13s.
TEST(KeyDecoder, LineEndsOnAKeyboardThatIsNoTerminal) {
  struct Case {
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"a\nb", "97 13 98"},
      {"a\r\nb", "97 13 98"},
      {"\r\r\n", "13 13"},
      {"\n\n", "13 13"},
      {"\r", "13"},
      {"\rx\n", "13 120 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes, true), c.keys) << c.bytes;
}

// The pairing is remembered in the decoder and outlasts the 100 ms that an escape waits.
TEST(KeyDecoder, CrLfPairingSpansReads) {
  KeyDecoder d;
  d.lf_is_enter = true;
  std::vector<LocalKey> keys;
  DecodeKeyByte(d, '\r', 0, keys);
  DecodeKeyByte(d, '\n', 900, keys);
  EXPECT_EQ(Describe(keys), "13");
}

// The limit is inclusive: at 1099 the escape is still held, at 1100 it is a key. A wait of -1
// means that nothing is pending.
TEST(KeyDecoder, LoneEscapeAfterOneHundredMilliseconds) {
  KeyDecoder d;
  std::vector<LocalKey> keys;
  EXPECT_EQ(DecodeKeyWaitMs(d, 0), -1);
  DecodeKeyByte(d, 27, 1000, keys);
  EXPECT_EQ(DecodeKeyWaitMs(d, 1000), 100);
  EXPECT_EQ(DecodeKeyWaitMs(d, 1060), 40);
  DecodeKeyTimeout(d, 1099, keys);
  EXPECT_TRUE(keys.empty());
  DecodeKeyTimeout(d, 1100, keys);
  EXPECT_EQ(Describe(keys), "27");
  EXPECT_EQ(DecodeKeyWaitMs(d, 1100), -1);
}

// DecodeKeyByte checks the age of the escape itself, so a gap of 250 ms yields three keys instead
// of F1.
TEST(KeyDecoder, LateByteAfterEscapeIsItsOwnKey) {
  KeyDecoder d;
  std::vector<LocalKey> keys;
  DecodeKeyByte(d, 27, 1000, keys);
  DecodeKeyByte(d, 'O', 1250, keys);  // the timeout was not run in time
  DecodeKeyByte(d, 'P', 1250, keys);
  EXPECT_EQ(Describe(keys), "27 79 80");
}

// The whole sequence takes 300 ms, but no gap exceeds 80 ms.
TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheWait) {
  KeyDecoder d;
  std::vector<LocalKey> keys;
  DecodeKeyByte(d, 27, 1000, keys);
  DecodeKeyByte(d, '[', 1080, keys);
  DecodeKeyByte(d, '2', 1160, keys);  // each byte renews the wait
  EXPECT_EQ(DecodeKeyWaitMs(d, 1160), 100);
  DecodeKeyByte(d, '1', 1240, keys);
  DecodeKeyByte(d, '~', 1300, keys);
  EXPECT_EQ(Describe(keys), "F10");
}

// A flush needs no time: it gives a lone escape as 27 and discards a begun sequence, so the two
// rounds leave a single key.
TEST(KeyDecoder, FlushAtEndOfInput) {
  KeyDecoder d;
  std::vector<LocalKey> keys;
  DecodeKeyByte(d, 27, 0, keys);
  DecodeKeyFlush(d, keys);
  DecodeKeyByte(d, 27, 0, keys);
  DecodeKeyByte(d, '[', 0, keys);
  DecodeKeyFlush(d, keys);
  EXPECT_EQ(Describe(keys), "27");
}

}  // namespace
