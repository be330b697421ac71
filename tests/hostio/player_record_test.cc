/*
 * Checks the record's byte layout without touching a file, in two halves: reading and raising
 * fields of a record in memory, then the layout table those fields are described by. The first
 * half plants raw bytes at fixed offsets, calls the accessors and compares values, so offsets here
 * are written out as numbers and not taken from the table. The second half damages copies of the
 * table one way each and expects LayoutFault to object, at build time and again at run time with
 * the wording. No state is shared between tests, so their order does not matter.
 */
#include "hostio/player_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace {

// XOR with a constant is one-to-one, so no two bytes of the record are equal and a stray read or
// write is visible.
PlayerRecord Patterned() {
  PlayerRecord r;
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  return r;
}

// The record is not filled first, so only bytes planted here may be read.
TEST(PlayerRecord, FieldsAtTheirOffsetsLittleEndian) {
  PlayerRecord r;
  r.bytes[117] = 0x34; r.bytes[118] = 0x12;   // Defense 0x1234
  r.bytes[119] = 0xFF; r.bytes[120] = 0xFF;   // Strength -1
  // Read as signed these two bytes would give -2, which is what tells Power's kind from
  // Strength's.
  r.bytes[127] = 0xFE; r.bytes[128] = 0xFF;   // Power 65534, unsigned
  r.bytes[214] = 0x80;                        // DeathKnightSkill -128
  r.bytes[219] = 5;
  EXPECT_EQ(GetField(r, RecordField::Defense), 0x1234);
  EXPECT_EQ(GetField(r, RecordField::Strength), -1);
  EXPECT_EQ(PlayerPower(r), 65534);
  EXPECT_EQ(GetField(r, RecordField::DeathKnightSkill), -128);
  EXPECT_EQ(GetField(r, RecordField::ThievingUses), 5);
}

TEST(PlayerRecord, RaisingChangesOnlyThatFieldAndSaturates) {
  struct Case {
    RecordField field;
    size_t offset;
    int width;
    int start, amount, result;
  } cases[] = {
      {RecordField::Defense, 117, 2, 5, 7, 12},
      {RecordField::Strength, 119, 2, 32760, 100, 32767},
      {RecordField::Strength, 119, 2, -4, 3, -1},
      {RecordField::DeathKnightSkill, 214, 1, 126, 1, 127},
      {RecordField::MysticalSkill, 215, 1, 127, 1, 127},
      {RecordField::ThievingSkill, 216, 1, -1, 1, 0},
      {RecordField::DeathKnightUses, 217, 1, 0, 1, 1},
      {RecordField::MysticalUses, 218, 1, 3, 1, 4},
      {RecordField::ThievingUses, 219, 1, 127, 1, 127},
  };
  for (const Case& c : cases) {
    PlayerRecord r = Patterned();
    // Going through int16_t gives the two's complement bytes: -4 becomes 0xFFFC, stored as FC FF.
    // A one-byte field takes just the low byte, so -1 is FF.
    uint16_t start = static_cast<uint16_t>(static_cast<int16_t>(c.start));
    r.bytes[c.offset] = start & 0xFF;
    if (c.width == 2) r.bytes[c.offset + 1] = start >> 8;
    // Copied after the start value is planted, so any later difference comes from RaiseField.
    PlayerRecord before = r;
    RaiseField(r, c.field, c.amount);
    EXPECT_EQ(GetField(r, c.field), c.result) << c.offset;
    for (size_t i = 0; i < r.bytes.size(); ++i) {
      // Skips the field's own bytes. A carry would show in the others: ThievingSkill going from FF
      // to 00 must not add one to DeathKnightUses at 217.
      if (i >= c.offset && i < c.offset + c.width) continue;
      ASSERT_EQ(r.bytes[i], before.bytes[i]) << "byte " << i << " for field at " << c.offset;
    }
  }
}

TEST(PlayerRecord, NameFromItsLengthByteNeverPastOffset116) {
  PlayerRecord r = Patterned();
  r.bytes[0] = 3;
  r.bytes[1] = 'B'; r.bytes[2] = 'o'; r.bytes[3] = 'b';
  EXPECT_EQ(PlayerName(r), "Bob");
  r.bytes[0] = 0;
  EXPECT_EQ(PlayerName(r), "");
  // A length of 255 would run through Defense, which begins at 117; the name is cut to bytes 1 to
  // 116.
  r.bytes[0] = 255;
  EXPECT_EQ(PlayerName(r).size(), 116u);
  EXPECT_EQ(static_cast<uint8_t>(PlayerName(r).back()), r.bytes[116]);
}

}  // namespace

namespace {

using Layout = std::array<FieldLayout, kRecordLayout.size()>;

// The record's layout with the row of one field changed by edit.
template <typename Edit>
constexpr Layout Broken(RecordField field, Edit edit) {
  // Works on a copy, and finds the row by the field's enum value, which relies on the rows
  // standing in enum order.
  Layout layout = kRecordLayout;
  edit(layout[static_cast<size_t>(field)]);
  return layout;
}

using enum RecordField;

// The check that guards the layout, on tables broken one way each. The static_asserts
// make a check that stops catching a fault fail the build, as the layout itself would.
constexpr Layout kSwapped = [] {
  Layout layout = kRecordLayout;
  std::swap(layout[0], layout[1]);  // Defense first, then Name
  return layout;
}();
// Defense holds 117 and 118, so Strength moved down by one shares a byte with it.
constexpr Layout kOverlapping = Broken(Strength, [](FieldLayout& f) { f.offset = 118; });
constexpr Layout kNameIntoDefense = Broken(Name, [](FieldLayout& f) { f.width = 118; });
constexpr Layout kPastTheEnd = Broken(ThievingUses, [](FieldLayout& f) {
  // 235 plus 2 is 237, one more than the record's 236 bytes.
  f.offset = 235;
  f.width = 2;
});
// One byte at 235 ends exactly at 236 and is sound, which catches an end check that is too strict
// by one.
constexpr Layout kEndingAtTheEnd = Broken(ThievingUses, [](FieldLayout& f) { f.offset = 235; });
// A text whose end, offset plus width, wraps round to a small number.
constexpr Layout kHugeWidth = Broken(ThievingUses, [](FieldLayout& f) {
  // 219 plus SIZE_MAX - 100 wraps to 118, which a plain sum would accept. The kind is text so that
  // the integer width rule cannot be what rejects the row.
  f = {ThievingUses, "ThievingUses", 219, SIZE_MAX - 100, FieldKind::kText, false};
});
constexpr Layout kWideInteger = Broken(Power, [](FieldLayout& f) { f.width = 4; });
constexpr Layout kNoWidth = Broken(MysticalSkill, [](FieldLayout& f) { f.width = 0; });
constexpr Layout kNoName = Broken(Defense, [](FieldLayout& f) { f.name = ""; });
constexpr Layout kRewardedName = Broken(Name, [](FieldLayout& f) { f.raised_by_reward = true; });

// The two sound tables matter as much as the broken ones: without them a check that rejected
// everything would pass.
static_assert(LayoutFault(kRecordLayout) == nullptr);
static_assert(LayoutFault(kEndingAtTheEnd) == nullptr);
static_assert(LayoutFault(kSwapped) != nullptr);
static_assert(LayoutFault(kOverlapping) != nullptr);
static_assert(LayoutFault(kNameIntoDefense) != nullptr);
static_assert(LayoutFault(kPastTheEnd) != nullptr);
static_assert(LayoutFault(kHugeWidth) != nullptr);
static_assert(LayoutFault(kWideInteger) != nullptr);
static_assert(LayoutFault(kNoWidth) != nullptr);
static_assert(LayoutFault(kNoName) != nullptr);
static_assert(LayoutFault(kRewardedName) != nullptr);

// Comparing the wording proves each table fails for the intended reason. The swapped one breaks
// offset order too, so its row also fixes which fault is reported first.
TEST(RecordLayout, TheCheckNamesEachFault) {
  struct Case {
    const char* id;
    const Layout& layout;
    std::string fault;  // empty: sound
  } cases[] = {
      {"the record's own", kRecordLayout, ""},
      {"last field ends at byte 235", kEndingAtTheEnd, ""},
      {"rows swapped", kSwapped, "a row out of the fields' order"},
      {"Strength over Defense's high byte", kOverlapping,
       "rows overlapping or out of offset order"},
      {"Name into Defense", kNameIntoDefense, "rows overlapping or out of offset order"},
      {"one byte past the end", kPastTheEnd, "a row past the end of the record"},
      {"a width that would wrap", kHugeWidth, "a row past the end of the record"},
      {"a 4-byte integer", kWideInteger, "an integer wider than 2 bytes"},
      {"no width", kNoWidth, "a row without width"},
      {"no name", kNoName, "a row without a name"},
      {"the name as a reward", kRewardedName, "a text raised by a reward"},
  };
  for (const Case& c : cases) {
    const char* fault = LayoutFault(c.layout);
    // A null result means sound and cannot be made into a std::string, so it is turned into an
    // empty one.
    EXPECT_EQ(fault ? std::string(fault) : std::string(), c.fault) << c.id;
  }
}

// The set, in whatever order the code keeps it: every field a coin can raise, and no
// other (a save writes back exactly these).
TEST(RecordLayout, RewardFieldsAreTheSkillsUsesStrengthAndDefense) {
  const std::set<RecordField> expected = {
      RecordField::Defense,         RecordField::Strength,      RecordField::DeathKnightSkill,
      RecordField::MysticalSkill,   RecordField::ThievingSkill, RecordField::DeathKnightUses,
      RecordField::MysticalUses,    RecordField::ThievingUses,
  };
  EXPECT_EQ(std::set<RecordField>(kRewardFields.begin(), kRewardFields.end()), expected);
  // The set above swallows duplicates, so a field listed twice shows only in the count.
  EXPECT_EQ(kRewardFields.size(), expected.size()) << "each once";
  for (RecordField field : {RecordField::Name, RecordField::Defense, RecordField::Strength,
                            RecordField::Power, RecordField::DeathKnightSkill,
                            RecordField::MysticalSkill, RecordField::ThievingSkill,
                            RecordField::DeathKnightUses, RecordField::MysticalUses,
                            RecordField::ThievingUses}) {
    EXPECT_EQ(IsRewardField(field), expected.count(field) == 1) << static_cast<int>(field);
  }
}

TEST(RecordLayout, EachIntegerFieldStopsAtItsKindsLargestValue) {
  struct Case {
    RecordField field;
    int limit;
  } cases[] = {
      {RecordField::Defense, 32767},       {RecordField::Strength, 32767},
      {RecordField::Power, 65535},         {RecordField::DeathKnightSkill, 127},
      {RecordField::ThievingUses, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldLimit(c.field), c.limit) << FieldName(c.field);
    PlayerRecord r = Patterned();
    // Large enough to pass every limit from any start: even -32768 plus 70000 is 37232, above
    // 32767. Power is raised here although it is no reward field.
    RaiseField(r, c.field, 70000);
    EXPECT_EQ(GetField(r, c.field), c.limit) << FieldName(c.field);
  }
}

}  // namespace
