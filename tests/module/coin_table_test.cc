#include "module/coin_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "module/hut_scene.h"
#include "tests/support/fake_door.h"
#include "tests/support/scripted_flips.h"

namespace {

// Host bytes in a pattern, every reward field at 2, far from its limit, and Power 10.
PlayerRecord EveryFieldAtTwo() {
  PlayerRecord r;
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i * 5 + 3);
  r.bytes[0] = 3;
  for (RecordField field : kRewardFields) {
    const FieldLayout& f = LayoutOf(field);
    for (size_t i = 0; i < f.width; ++i) r.bytes[f.offset + i] = i == 0 ? 2 : 0;
  }
  r.bytes[127] = 10;
  r.bytes[128] = 0;
  return r;
}

// Plays every side of every coin with a right guess and looks at which field of the
// record moved: the fields the coin games can raise are exactly those the layout marks,
// which are the fields the save carries over. A coin naming any other field would show a
// reward that never reached the player file.
TEST(CoinTable, TheGamesRaiseExactlyTheLayoutsRewardFields) {
  std::set<RecordField> raised;
  for (const Coin& coin : kCoins) {
    for (const CoinSide* side : {&coin.first, &coin.second}) {
      std::string id = std::string(coin.title) + " " + std::string(side->word);
      FakeDoor door(std::string(1, side->key) + " ");
      PlayerRecord record = EveryFieldAtTwo();
      const PlayerRecord before = record;
      VisitOutcome outcome;
      ScriptedFlips flips({side == &coin.second ? 99 : 0, 4});
      SceneContext scene{door, record, flips, outcome};
      CoinGame(scene, coin);

      std::set<RecordField> moved;
      for (const FieldLayout& row : kRecordLayout) {
        for (size_t i = row.offset; i < row.offset + row.width; ++i) {
          if (record.bytes[i] != before.bytes[i]) moved.insert(row.field);
        }
      }
      ASSERT_EQ(moved.size(), 1u) << id;
      RecordField field = *moved.begin();
      int gain = GetField(record, field) - GetField(before, field);
      EXPECT_EQ(gain, coin.power_gain ? 3 + 4 : 1) << id;
      EXPECT_EQ(outcome.reward, std::string(FieldName(field)) + " +" + std::to_string(gain)) << id;

      // Nothing outside the layout's fields moves either.
      PlayerRecord rest = record;
      for (size_t i = 0; i < LayoutOf(field).width; ++i) {
        rest.bytes[LayoutOf(field).offset + i] = before.bytes[LayoutOf(field).offset + i];
      }
      EXPECT_EQ(rest, before) << id;
      EXPECT_TRUE(raised.insert(field).second)
          << id << ": a second side raises " << FieldName(field);
    }
  }
  EXPECT_EQ(raised, std::set<RecordField>(kRewardFields.begin(), kRewardFields.end()));
}

using Coins = std::array<Coin, 4>;
using enum RecordField;

// A coin that only says which fields its sides raise.
constexpr Coin Raising(RecordField first, RecordField second) {
  Coin coin{};
  coin.first.reward_field = first;
  coin.second.reward_field = second;
  return coin;
}

// The check beside the coin table, on small tables: the coins' rewards as they are, then
// broken one way each. The static_asserts make a check that stops catching a fault fail
// the build, as it fails for the real table.
constexpr Coins kAsTheyAre = {Raising(DeathKnightUses, DeathKnightSkill),
                              Raising(MysticalUses, MysticalSkill),
                              Raising(ThievingUses, ThievingSkill), Raising(Strength, Defense)};
constexpr Coins kRaisesPower = {Raising(DeathKnightUses, DeathKnightSkill),
                                Raising(MysticalUses, MysticalSkill),
                                Raising(ThievingUses, ThievingSkill), Raising(Strength, Power)};
constexpr Coins kRaisesTheName = {Raising(Name, DeathKnightSkill),
                                  Raising(MysticalUses, MysticalSkill),
                                  Raising(ThievingUses, ThievingSkill), Raising(Strength, Defense)};
constexpr Coins kNoThievingSkill = {Raising(DeathKnightUses, DeathKnightSkill),
                                    Raising(MysticalUses, MysticalSkill),
                                    Raising(ThievingUses, ThievingUses),
                                    Raising(Strength, Defense)};

static_assert(RewardFault(kAsTheyAre) == nullptr);
static_assert(RewardFault(kRaisesPower) != nullptr);
static_assert(RewardFault(kRaisesTheName) != nullptr);
static_assert(RewardFault(kNoThievingSkill) != nullptr);

TEST(CoinTable, TheCheckNamesEachDisagreement) {
  struct Case {
    const char* id;
    const Coins& coins;
    std::string fault;
  } cases[] = {
      {"the coin table itself", kCoins, ""},
      {"its rewards alone", kAsTheyAre, ""},
      {"the shield raises Power", kRaisesPower, "a side raises a field the save leaves out"},
      {"the knight raises the name", kRaisesTheName, "a side raises a field the save leaves out"},
      {"no side raises ThievingSkill", kNoThievingSkill, "a reward field that no side raises"},
  };
  for (const Case& c : cases) {
    const char* fault = RewardFault(c.coins);
    EXPECT_EQ(fault ? std::string(fault) : std::string(), c.fault) << c.id;
  }
}

}  // namespace
