#include "hostio/player_record.h"

namespace {

constexpr size_t kNameOffset = 0;
constexpr size_t kNameCapacity = 116;  // the name may not reach offset 117
constexpr size_t kPowerOffset = 127;

struct FieldLayout {
  size_t offset;
  int width;  // 1 or 2 bytes, signed
  std::string_view name;
};

FieldLayout LayoutOf(RecordField field) {
  switch (field) {
    case RecordField::Defense: return {117, 2, "Defense"};
    case RecordField::Strength: return {119, 2, "Strength"};
    case RecordField::DeathKnightSkill: return {214, 1, "DeathKnightSkill"};
    case RecordField::MysticalSkill: return {215, 1, "MysticalSkill"};
    case RecordField::ThievingSkill: return {216, 1, "ThievingSkill"};
    case RecordField::DeathKnightUses: return {217, 1, "DeathKnightUses"};
    case RecordField::MysticalUses: return {218, 1, "MysticalUses"};
    case RecordField::ThievingUses: return {219, 1, "ThievingUses"};
  }
  return {214, 1, "DeathKnightSkill"};
}

uint16_t ReadU16(const PlayerRecord& r, size_t offset) {
  return static_cast<uint16_t>(r.bytes[offset] | (r.bytes[offset + 1] << 8));
}

void WriteU16(PlayerRecord& r, size_t offset, uint16_t value) {
  r.bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  r.bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::string PlayerName(const PlayerRecord& record) {
  size_t length = record.bytes[kNameOffset];
  if (length > kNameCapacity) length = kNameCapacity;
  return std::string(reinterpret_cast<const char*>(&record.bytes[kNameOffset + 1]), length);
}

uint16_t PlayerPower(const PlayerRecord& record) { return ReadU16(record, kPowerOffset); }

int GetField(const PlayerRecord& record, RecordField field) {
  FieldLayout f = LayoutOf(field);
  if (f.width == 1) return static_cast<int8_t>(record.bytes[f.offset]);
  return static_cast<int16_t>(ReadU16(record, f.offset));
}

std::string_view FieldName(RecordField field) { return LayoutOf(field).name; }

void RaiseField(PlayerRecord& record, RecordField field, int amount) {
  FieldLayout f = LayoutOf(field);
  long limit = f.width == 1 ? INT8_MAX : INT16_MAX;
  long value = static_cast<long>(GetField(record, field)) + amount;
  if (value > limit) value = limit;
  if (f.width == 1) {
    record.bytes[f.offset] = static_cast<uint8_t>(static_cast<int8_t>(value));
  } else {
    WriteU16(record, f.offset, static_cast<uint16_t>(static_cast<int16_t>(value)));
  }
}
