#include "hostio/player_record.h"

#include <gtest/gtest.h>

namespace {

PlayerRecord Patterned() {
  PlayerRecord r;
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  return r;
}

TEST(PlayerRecord, FieldsAtTheirOffsetsLittleEndian) {
  PlayerRecord r;
  r.bytes[117] = 0x34; r.bytes[118] = 0x12;   // Defense 0x1234
  r.bytes[119] = 0xFF; r.bytes[120] = 0xFF;   // Strength -1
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
    uint16_t start = static_cast<uint16_t>(static_cast<int16_t>(c.start));
    r.bytes[c.offset] = start & 0xFF;
    if (c.width == 2) r.bytes[c.offset + 1] = start >> 8;
    PlayerRecord before = r;
    RaiseField(r, c.field, c.amount);
    EXPECT_EQ(GetField(r, c.field), c.result) << c.offset;
    for (size_t i = 0; i < r.bytes.size(); ++i) {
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
  r.bytes[0] = 255;
  EXPECT_EQ(PlayerName(r).size(), 116u);
  EXPECT_EQ(static_cast<uint8_t>(PlayerName(r).back()), r.bytes[116]);
}

}  // namespace
