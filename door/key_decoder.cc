/*
 * Turns a terminal's key bytes into keys, one byte at a time, with the unfinished sequence kept in
 * the KeyDecoder between calls. DecodeKeyByte first settles a sequence that has waited too long,
 * then hands the byte to the step for the current state. A lone ESC cannot be told from the start
 * of a sequence until time has passed, so the caller waits no longer than DecodeKeyWaitMs says and
 * then calls DecodeKeyTimeout.
 */
#include "door/key_decoder.h"

#include <algorithm>
#include <string_view>

#include "hostio/control_chars.h"

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

struct TildeKey {
  std::string_view params;
  LocalKeyKind kind;
};

// ESC [ params ~ keys we act on; the same codes serve xterm and the Linux console.
constexpr TildeKey kTildeKeys[] = {
    {"11", LocalKeyKind::kF1}, {"12", LocalKeyKind::kF2},  {"18", LocalKeyKind::kF7},
    {"19", LocalKeyKind::kF8}, {"21", LocalKeyKind::kF10},
};

void Emit(std::vector<LocalKey>& out, LocalKeyKind kind, uint8_t ch = 0) {
  out.push_back(LocalKey{kind, static_cast<char>(ch)});
}

void StartSequence(KeyDecoder& d, KeyState state, int64_t now_ms) {
  d.state = state;
  d.sequence_length = 0;
  d.sequence_overflow = false;
  d.last_byte_ms = now_ms;
}

void Collect(KeyDecoder& d, uint8_t byte, int64_t now_ms) {
  if (d.sequence_length < kKeySequenceMax) {
    d.sequence[d.sequence_length++] = byte;
  } else {
    // Excess bytes are dropped but the sequence stays open, so the rest of it, up to the final
    // byte, is not taken as typing.
    d.sequence_overflow = true;
  }
  d.last_byte_ms = now_ms;
}

std::string_view Collected(const KeyDecoder& d) {
  return {reinterpret_cast<const char*>(d.sequence), static_cast<size_t>(d.sequence_length)};
}

void FinishCsi(KeyDecoder& d, uint8_t final_byte, std::vector<LocalKey>& out) {
  d.state = KeyState::kGround;
  // ESC [ 2 1 ~ arrives here with "21" collected and gives kF10; sequences outside the table, such
  // as an arrow's ESC [ A, are swallowed whole.
  if (final_byte != '~' || d.sequence_overflow) return;
  for (const TildeKey& key : kTildeKeys) {
    if (Collected(d) == key.params) Emit(out, key.kind);
  }
}

void FinishSs3(KeyDecoder& d, uint8_t final_byte, std::vector<LocalKey>& out) {
  d.state = KeyState::kGround;
  if (d.sequence_length != 0 || d.sequence_overflow) return;
  if (final_byte == 'P') Emit(out, LocalKeyKind::kF1);
  if (final_byte == 'Q') Emit(out, LocalKeyKind::kF2);
}

void FinishLinuxFunction(KeyDecoder& d, uint8_t final_byte, std::vector<LocalKey>& out) {
  d.state = KeyState::kGround;
  if (final_byte == 'A') Emit(out, LocalKeyKind::kF1);
  if (final_byte == 'B') Emit(out, LocalKeyKind::kF2);
}

void Ground(KeyDecoder& d, uint8_t byte, int64_t now_ms, std::vector<LocalKey>& out) {
  // Read before the flag is overwritten: with lf_is_enter set, CR LF gives one Enter, from the CR,
  // and a lone LF gives one as CR.
  bool after_cr = d.after_cr;
  d.after_cr = byte == kCr;
  if (byte == kEsc) {
    StartSequence(d, KeyState::kEscape, now_ms);
  } else if (byte == kLf && d.lf_is_enter) {
    if (!after_cr) Emit(out, LocalKeyKind::kChar, kCr);
  } else {
    Emit(out, LocalKeyKind::kChar, byte);
  }
}

bool IsParamOrIntermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The byte after ESC: a sequence opens, a second ESC was a lone one, anything else was
// Alt with a key.
void AfterEscape(KeyDecoder& d, uint8_t byte, int64_t now_ms, std::vector<LocalKey>& out) {
  if (byte == '[') {
    StartSequence(d, KeyState::kCsi, now_ms);
  } else if (byte == 'O') {
    StartSequence(d, KeyState::kSs3, now_ms);
  } else if (byte == kEsc) {
    Emit(out, LocalKeyKind::kChar, kEsc);
    StartSequence(d, KeyState::kEscape, now_ms);
  } else {
    // The ESC and the key after it are both dropped, so Alt with x types nothing.
    d.state = KeyState::kGround;
  }
}

}  // namespace

void DecodeKeyByte(KeyDecoder& d, uint8_t byte, int64_t now_ms, std::vector<LocalKey>& out) {
  // Done first, so that a late byte is not joined to a stale ESC: once the limit has passed, ESC
  // and then [ are two typed keys.
  DecodeKeyTimeout(d, now_ms, out);
  switch (d.state) {
    case KeyState::kGround:
      Ground(d, byte, now_ms, out);
      return;
    case KeyState::kEscape:
      AfterEscape(d, byte, now_ms, out);
      return;
    case KeyState::kCsi:
      // '[' also lies in the final range, so this test has to come before IsFinal; otherwise ESC [
      // [ A would end at the second bracket and type an A.
      if (byte == '[' && d.sequence_length == 0) {
        StartSequence(d, KeyState::kLinuxFunction, now_ms);
        return;
      }
      if (IsParamOrIntermediate(byte)) return Collect(d, byte, now_ms);
      if (IsFinal(byte)) return FinishCsi(d, byte, out);
      break;
    case KeyState::kSs3:
      if (IsParamOrIntermediate(byte)) return Collect(d, byte, now_ms);
      if (IsFinal(byte)) return FinishSs3(d, byte, out);
      break;
    case KeyState::kLinuxFunction:
      if (IsFinal(byte)) return FinishLinuxFunction(d, byte, out);
      break;
  }
  // A byte that cannot belong to the pending sequence: the sequence is dropped and the
  // byte taken as typed.
  d.state = KeyState::kGround;
  d.after_cr = false;
  Ground(d, byte, now_ms, out);
}

void DecodeKeyTimeout(KeyDecoder& d, int64_t now_ms, std::vector<LocalKey>& out) {
  if (d.state != KeyState::kGround && now_ms - d.last_byte_ms >= kLoneEscapeMs) {
    DecodeKeyFlush(d, out);
  }
}

void DecodeKeyFlush(KeyDecoder& d, std::vector<LocalKey>& out) {
  // Only a bare ESC becomes a key; a sequence cut short after its [ or O leaves nothing behind.
  if (d.state == KeyState::kEscape) Emit(out, LocalKeyKind::kChar, kEsc);
  d.state = KeyState::kGround;
}

int DecodeKeyWaitMs(const KeyDecoder& d, int64_t now_ms) {
  if (d.state == KeyState::kGround) return -1;
  // Reaches 0 at the moment DecodeKeyTimeout would act; the upper clamp holds when now_ms lies
  // before the last byte.
  int64_t left = d.last_byte_ms + kLoneEscapeMs - now_ms;
  return static_cast<int>(std::clamp<int64_t>(left, 0, kLoneEscapeMs));
}
