/*
 * Reads and changes fields directly in the record's byte array, taking offset, width and kind from
 * LayoutOf. Integers pass through the two little-endian helpers, and GetField applies the sign
 * afterwards. RaiseField builds on GetField and FieldLimit, so a raise stops at the maximum
 * instead of wrapping to a negative value.
 */
#include "hostio/player_record.h"

namespace {

unsigned ReadLittleEndian(const PlayerRecord& r, const FieldLayout& f) {
  unsigned value = 0;
  // Runs from the last byte down to the first, so bytes 34 12 (hex) give 0x1234.
  for (size_t i = f.width; i-- > 0;) value = (value << 8) | r.bytes[f.offset + i];
  return value;
}

void WriteLittleEndian(PlayerRecord& r, const FieldLayout& f, unsigned value) {
  for (size_t i = 0; i < f.width; ++i) {
    r.bytes[f.offset + i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

std::string PlayerName(const PlayerRecord& record) {
  const FieldLayout& f = LayoutOf(RecordField::Name);
  size_t capacity = f.width - 1;
  size_t length = record.bytes[f.offset];
  // The length byte can say up to 255, but only 116 characters belong to the name.
  if (length > capacity) length = capacity;
  return std::string(reinterpret_cast<const char*>(&record.bytes[f.offset + 1]), length);
}

uint16_t PlayerPower(const PlayerRecord& record) {
  return static_cast<uint16_t>(GetField(record, RecordField::Power));
}

// The text field has no number: Name is read through PlayerName, and no caller asks.
int GetField(const PlayerRecord& record, RecordField field) {
  const FieldLayout& f = LayoutOf(field);
  if (f.kind == FieldKind::kText) return 0;
  unsigned raw = ReadLittleEndian(record, f);
  if (f.kind == FieldKind::kUnsigned) return static_cast<int>(raw);
  unsigned sign_bit = 1u << (8 * f.width - 1);
  // A one-byte 0xFE has its sign bit set and becomes 254 - 256 = -2.
  return (raw & sign_bit) ? static_cast<int>(raw) - static_cast<int>(sign_bit << 1)
                          : static_cast<int>(raw);
}

std::string_view FieldName(RecordField field) { return LayoutOf(field).name; }

int FieldLimit(RecordField field) {
  const FieldLayout& f = LayoutOf(field);
  if (f.kind == FieldKind::kText) return 0;
  // The sign takes one bit: a signed byte ends at 127, an unsigned two-byte field at 65535.
  int bits = static_cast<int>(8 * f.width) - (f.kind == FieldKind::kSigned ? 1 : 0);
  return (1 << bits) - 1;
}

void RaiseField(PlayerRecord& record, RecordField field, int amount) {
  const FieldLayout& f = LayoutOf(field);
  if (f.kind == FieldKind::kText) return;
  long limit = FieldLimit(field);
  long value = static_cast<long>(GetField(record, field)) + amount;
  if (value > limit) value = limit;
  // Two's complement keeps a negative value's low bytes as the host stores them.
  WriteLittleEndian(record, f, static_cast<unsigned>(value));
}
