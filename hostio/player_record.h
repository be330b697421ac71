// The host's player record: 236 bytes laid out by the host, little-endian.
//
//   offset  width            field
//   0       1 + n            Name: length byte n, then n characters (may hold colour codes)
//   117     int16            Defense            raised by a reward
//   119     int16            Strength           raised by a reward
//   127     uint16           Power (read only)
//   214     int8             DeathKnightSkill   raised by a reward
//   215     int8             MysticalSkill      raised by a reward
//   216     int8             ThievingSkill      raised by a reward
//   217     int8             DeathKnightUses    raised by a reward
//   218     int8             MysticalUses       raised by a reward
//   219     int8             ThievingUses       raised by a reward
//
// kRecordLayout below is that table in code, and the only place an offset or a width is
// written down: the accessors, the save's merge of this run's rewards and the coin table's
// check all read it, and static_asserts keep it sound (rows in order, no overlaps, all
// inside the record), so a field cannot be read from one place and written to another.
// Every other byte belongs to the host and is carried unchanged. Fields are read and
// written through the accessors below, never through a struct cast.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr size_t kPlayerRecordSize = 236;

struct PlayerRecord {
  std::array<uint8_t, kPlayerRecordSize> bytes{};
  bool operator==(const PlayerRecord&) const = default;
};

// The fields the module knows, in the record's order; kRecordLayout has one row for each,
// at the enumerator's position.
enum class RecordField {
  Name,
  Defense,
  Strength,
  Power,
  DeathKnightSkill,
  MysticalSkill,
  ThievingSkill,
  DeathKnightUses,
  MysticalUses,
  ThievingUses,
};

enum class FieldKind {
  kText,      // a length byte, then up to width - 1 characters
  kSigned,    // little-endian two's complement, 1 or 2 bytes
  kUnsigned,  // little-endian, 1 or 2 bytes
};

struct FieldLayout {
  RecordField field;
  std::string_view name;  // as the host's layout names it
  size_t offset;
  size_t width;           // bytes the field occupies
  FieldKind kind;
  // A right guess at a coin may raise it; the save carries this run's gains of exactly
  // these fields over to the record as it is on disk.
  bool raised_by_reward;
};

// The name's width stops at Defense: a length byte that would run the name past offset
// 116 shows only the 116 characters that fit.
inline constexpr std::array<FieldLayout, 10> kRecordLayout = {{
    {RecordField::Name, "Name", 0, 117, FieldKind::kText, false},
    {RecordField::Defense, "Defense", 117, 2, FieldKind::kSigned, true},
    {RecordField::Strength, "Strength", 119, 2, FieldKind::kSigned, true},
    {RecordField::Power, "Power", 127, 2, FieldKind::kUnsigned, false},
    {RecordField::DeathKnightSkill, "DeathKnightSkill", 214, 1, FieldKind::kSigned, true},
    {RecordField::MysticalSkill, "MysticalSkill", 215, 1, FieldKind::kSigned, true},
    {RecordField::ThievingSkill, "ThievingSkill", 216, 1, FieldKind::kSigned, true},
    {RecordField::DeathKnightUses, "DeathKnightUses", 217, 1, FieldKind::kSigned, true},
    {RecordField::MysticalUses, "MysticalUses", 218, 1, FieldKind::kSigned, true},
    {RecordField::ThievingUses, "ThievingUses", 219, 1, FieldKind::kSigned, true},
}};

// Why a layout table is unsound, or nullptr when it is sound: each row at its field's
// position, named, with a width its kind can be read with, starting past the end of the
// row before it, and ending inside the record. A constexpr function so the same check
// runs on kRecordLayout at compile time and on broken tables in the tests.
constexpr const char* LayoutFault(std::span<const FieldLayout> layout,
                                  size_t record_size = kPlayerRecordSize) {
  size_t free_from = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    const FieldLayout& row = layout[i];
    if (static_cast<size_t>(row.field) != i) return "a row out of the fields' order";
    if (row.name.empty()) return "a row without a name";
    if (row.width == 0) return "a row without width";
    if (row.kind != FieldKind::kText && row.width != 1 && row.width != 2) {
      return "an integer wider than 2 bytes";
    }
    if (row.kind == FieldKind::kText && row.raised_by_reward) return "a text raised by a reward";
    if (row.offset < free_from) return "rows overlapping or out of offset order";
    if (row.offset > record_size || row.width > record_size - row.offset) {
      return "a row past the end of the record";
    }
    free_from = row.offset + row.width;
  }
  return nullptr;
}

static_assert(LayoutFault(kRecordLayout) == nullptr, "the player record's layout is unsound");

constexpr const FieldLayout& LayoutOf(RecordField field) {
  return kRecordLayout[static_cast<size_t>(field)];
}

constexpr size_t CountRewardFields() {
  size_t count = 0;
  for (const FieldLayout& row : kRecordLayout) count += row.raised_by_reward ? 1 : 0;
  return count;
}

// The fields the coin games raise, in the record's order, as the layout marks them.
inline constexpr std::array<RecordField, CountRewardFields()> kRewardFields = [] {
  std::array<RecordField, CountRewardFields()> fields{};
  size_t next = 0;
  for (const FieldLayout& row : kRecordLayout) {
    if (row.raised_by_reward) fields[next++] = row.field;
  }
  return fields;
}();

constexpr bool IsRewardField(RecordField field) { return LayoutOf(field).raised_by_reward; }

// The name's characters, at most the field's width less its length byte.
std::string PlayerName(const PlayerRecord& record);
uint16_t PlayerPower(const PlayerRecord& record);

// The integer fields (every field but Name), read as their kind says.
int GetField(const PlayerRecord& record, RecordField field);
// The field's name as the record's layout names it ("DeathKnightSkill").
std::string_view FieldName(RecordField field);
// The largest value an integer field holds.
int FieldLimit(RecordField field);
// Adds amount (>= 0) to an integer field, stopping at the field's largest value.
void RaiseField(PlayerRecord& record, RecordField field, int amount);
