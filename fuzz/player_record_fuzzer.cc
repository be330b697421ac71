// The record accessors on 236 arbitrary bytes, then a field and an amount: a raise
// never lowers a field, stops at its largest value, and touches no other byte; a name
// never runs past the 116 characters before Defense.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostio/player_record.h"

namespace {

struct Layout {
  RecordField field;
  size_t offset;
  size_t width;
};

// The host's layout, as the record's documentation gives it.
constexpr Layout kLayouts[] = {
    {RecordField::Defense, 117, 2},         {RecordField::Strength, 119, 2},
    {RecordField::DeathKnightSkill, 214, 1}, {RecordField::MysticalSkill, 215, 1},
    {RecordField::ThievingSkill, 216, 1},   {RecordField::DeathKnightUses, 217, 1},
    {RecordField::MysticalUses, 218, 1},    {RecordField::ThievingUses, 219, 1},
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPlayerRecordSize + 5) return 0;
  PlayerRecord record;
  std::memcpy(record.bytes.data(), data, kPlayerRecordSize);
  const Layout& layout = kLayouts[data[kPlayerRecordSize] % std::size(kLayouts)];
  uint32_t raw;
  std::memcpy(&raw, data + kPlayerRecordSize + 1, sizeof raw);
  int amount = static_cast<int>(raw & 0x7FFFFFFF);

  std::string name = PlayerName(record);
  Check(name.size() == std::min<size_t>(record.bytes[0], 116));
  Check(std::memcmp(name.data(), record.bytes.data() + 1, name.size()) == 0);

  const PlayerRecord before = record;
  long limit = layout.width == 1 ? INT8_MAX : INT16_MAX;
  long old_value = GetField(before, layout.field);
  RaiseField(record, layout.field, amount);
  long new_value = GetField(record, layout.field);
  Check(new_value >= old_value);
  Check(new_value == std::min(old_value + amount, limit));
  for (size_t i = 0; i < kPlayerRecordSize; ++i) {
    if (i < layout.offset || i >= layout.offset + layout.width) Check(record.bytes[i] == before.bytes[i]);
  }
  return 0;
}
