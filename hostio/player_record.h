// The host's player record: 236 bytes laid out by the host, little-endian.
//
//   offset  width            field
//   0       1 + n            Name: length byte n, then n characters (may hold colour codes)
//   117     int16            Defense
//   119     int16            Strength
//   127     uint16           Power (read only)
//   214     int8             DeathKnightSkill
//   215     int8             MysticalSkill
//   216     int8             ThievingSkill
//   217     int8             DeathKnightUses
//   218     int8             MysticalUses
//   219     int8             ThievingUses
//
// Every other byte belongs to the host and is carried unchanged. Fields are read and
// written through the accessors below, never through a struct cast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kPlayerRecordSize = 236;

struct PlayerRecord {
  std::array<uint8_t, kPlayerRecordSize> bytes{};
  bool operator==(const PlayerRecord&) const = default;
};

// The fields the coin games raise.
enum class RecordField {
  Defense,
  Strength,
  DeathKnightSkill,
  MysticalSkill,
  ThievingSkill,
  DeathKnightUses,
  MysticalUses,
  ThievingUses,
};
constexpr RecordField kRewardFields[] = {
    RecordField::Defense,         RecordField::Strength,      RecordField::DeathKnightSkill,
    RecordField::MysticalSkill,   RecordField::ThievingSkill, RecordField::DeathKnightUses,
    RecordField::MysticalUses,    RecordField::ThievingUses,
};

// The name's characters. A length byte that would run the name into Defense at offset
// 117 shows only the 116 characters that fit.
std::string PlayerName(const PlayerRecord& record);
uint16_t PlayerPower(const PlayerRecord& record);

int GetField(const PlayerRecord& record, RecordField field);
// The field's name as the record's layout names it ("DeathKnightSkill").
std::string_view FieldName(RecordField field);
// Adds amount (>= 0) to the field, stopping at the field's largest value.
void RaiseField(PlayerRecord& record, RecordField field, int amount);
