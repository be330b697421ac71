/*
 * Parses whole numbers in two stages: Scan checks the entire text and yields sign, base and
 * magnitude, then each public parser applies its own range. ParseNumber reports failure as -1,
 * which a valid "-1" also gives, while ParseNumber32 keeps the two apart with nullopt.
 */
#include "hostio/number.h"

namespace {

struct Parsed {
  bool negative = false;
  bool hex = false;
  uint64_t magnitude = 0;
  size_t digits = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitudes above this are out of range for every caller; stopping there keeps a
// long run of digits from overflowing.
constexpr uint64_t kMagnitudeCap = 1ull << 40;

std::optional<Parsed> Scan(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  Parsed p;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    p.negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    p.hex = true;
    ++i;
  }
  int base = p.hex ? 16 : 10;
  for (; i < text.size(); ++i) {
    int v = HexValue(text[i]);
    if (v < 0 || v >= base) return std::nullopt;
    // Below the cap, one more digit stays under 2^44, so 64 bits suffice. Digits beyond it are
    // still checked and counted.
    if (p.magnitude < kMagnitudeCap) p.magnitude = p.magnitude * base + v;
    ++p.digits;
  }
  if (p.digits == 0) return std::nullopt;
  return p;
}

}  // namespace

int16_t ParseNumber(std::string_view text) {
  std::optional<Parsed> p = Scan(text);
  if (!p) return -1;
  int64_t value = p->negative ? -static_cast<int64_t>(p->magnitude)
                              : static_cast<int64_t>(p->magnitude);
  if (value < INT16_MIN || value > INT16_MAX) return -1;
  return static_cast<int16_t>(value);
}

std::optional<int32_t> ParseNumber32(std::string_view text) {
  std::optional<Parsed> p = Scan(text);
  if (!p) return std::nullopt;
  int64_t value;
  if (p->hex) {
    if (p->magnitude > 0xFFFFFFFFull) return std::nullopt;
    value = static_cast<int32_t>(static_cast<uint32_t>(p->magnitude));
  } else {
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (p->magnitude > static_cast<uint64_t>(INT32_MAX) + (p->negative ? 1 : 0)) {
      return std::nullopt;
    }
    value = static_cast<int64_t>(p->magnitude);
  }
  if (p->negative) value = -value;
  // "-$80000000" negates to +2147483648, which does not fit; going through uint32_t keeps the bit
  // pattern and gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
