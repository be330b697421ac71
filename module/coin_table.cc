/*
 * Holds the fixed data for the four coins and finds the one that belongs to a menu key. Each table
 * entry carries its menu key, its name, six lines of speech and two sides, and each side ties an
 * answer key to the record field it rewards and the text announcing the gain. The table is
 * constant and checked while compiling, so a lookup needs no set-up and cannot fail.
 */
#include "module/coin_table.h"

namespace {

// What the keeper says at every coin; the third line names the coin.
constexpr std::string_view kKeeperAppears =
    "`2As your fingers touch the coin, a man steps out of the shadows of the hut.";
// The sentence breaks off here, so each coin's next line has to carry it on, beginning with "the
// coin of".
constexpr std::string_view kKeeperSpeaks =
    "\"I am the keeper of this hut,\" he says.  \"I see you have taken an interest in";
constexpr std::string_view kEachSideDiffers = "Each side will give you a different effect.";
constexpr std::string_view kWhichSide = "Which side do choose?";

}  // namespace

// Entries are filled by position, so strings of the same type can be swapped without a compile
// error. Side keys are unique only within their coin: K is the knight on the first coin and the
// knife on the third. Where the last flag is false, the gain of 1 is written into the message and
// the second part is empty; where it is true, the message is split in two around the place for an
// amount.
constexpr std::array<Coin, 4> kCoins = {{
    {'K',
     "Knight Fighting Dragon Coin",
     {kKeeperAppears,
      kKeeperSpeaks,
      "the coin of the Death Knight.  Its power might help you in your quest to",
      "slay the dragon, if you can guess which side will come out when I flip it.",
      kEachSideDiffers,
      kWhichSide},
     {'K', "`2<`0K`2>night", "KNIGHT!", RecordField::DeathKnightUses,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2DEATH KNIGHT USE POINT!", ""},
     {'D', "`2<`0D`2>ragon", "DRAGON!", RecordField::DeathKnightSkill,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2DEATH KNIGHT SKILL POINT!", ""},
     false},
    {'B',
     "Book and Staff Coin",
     {kKeeperAppears,
      kKeeperSpeaks,
      "the coin of the Ancients.  Its power might help you in your quest to slay",
      "the dragon, if you can guess which side will come out when I flip it.",
      kEachSideDiffers,
      kWhichSide},
     {'B', "`2<`0B`2>ook", "BOOK!", RecordField::MysticalUses,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2MYSTICAL SKILLS USE POINT!", ""},
     {'S', "`2<`0S`2>taff", "STAFF!", RecordField::MysticalSkill,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2MYSTICAL SKILL POINT!", ""},
     false},
    {'T',
     "Knife and Gem Coin",
     {kKeeperAppears,
      kKeeperSpeaks,
      "the coin of the Thief.  Its power might help you in your quest to slay the",
      "dragon, if you can guess which side will come out when I flip it.",
      kEachSideDiffers,
      kWhichSide},
     {'K', "`2<`0K`2>nife", "KNIFE!", RecordField::ThievingUses,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2THIEVING SKILLS USE POINT!", ""},
     {'G', "`2<`0G`2>em", "GEM!", RecordField::ThievingSkill,
      "You feel a tingling sensation..... YOU GAIN`0 1 `2THIEVING SKILL POINT!", ""},
     false},
    {'S',
     "Sword and Shield Coin",
     {kKeeperAppears,
      kKeeperSpeaks,
      "the coin of the warrior.  Its power might help you in your quest to slay the",
      "dragon, if you can guess which side will come out when I flip it.",
      "Each side will give you a different effect, its strength",
      "dependending on how powerful you are.  Which side do choose?"},
     {'S', "`2<`0S`2>word", "SWORD!", RecordField::Strength,
      "You feel a tingling sensation..... YOU GAIN `0", " `2STRENGTH!"},
     {'T', "`2<`0T`2>he Shield", "SHIELD!", RecordField::Defense,
      "You feel a tingling sensation..... YOU GAIN `0", " `2DEFENSE POINTS!"},
     true},
}};

// A reward the check rejects stops the build, so it never reaches a player's record.
static_assert(RewardFault(kCoins) == nullptr, "a coin's reward and the record's layout disagree");

// The reference points into the constant table, so it stays valid for the whole run.
const Coin& CoinForMenuKey(char key) {
  for (const Coin& coin : kCoins) {
    // The match is exact, case included: 'B' gives the second entry, while 'b' matches none and
    // gets the fallback.
    if (coin.menu_key == key) return coin;
  }
  // Chosen by position, so reordering the table changes the default.
  return kCoins[3];  // the sword and shield, the default
}
