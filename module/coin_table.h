// The four coins on the keeper's table: menu key, title, the keeper's speech and the two
// sides, each with its key, option line, result word and the reward a right guess gives.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "hostio/player_record.h"

struct CoinSide {
  char key;
  std::string_view option_line;
  std::string_view word;
  RecordField reward_field;
  // Fixed rewards raise the field by one and say so; the warrior's coin raises it by a
  // gain drawn from the player's power and shows the gain between the two parts.
  std::string_view reward_message;        // whole message, or the part before the gain
  std::string_view reward_message_tail;   // after the gain; empty for fixed rewards
};

struct Coin {
  char menu_key;
  std::string_view title;
  std::array<std::string_view, 6> speech;
  CoinSide first;   // the default guess
  CoinSide second;
  bool power_gain;  // the reward is 3 plus a draw below Power, not 1
};

// In menu order of the table: K, B, T, then S (the default). Defined as a constant
// expression, so the check below runs over it when it is compiled.
extern const std::array<Coin, 4> kCoins;

// Why the coins and the record's layout disagree, or nullptr when they agree: every side
// raises a field the layout marks as raised by a reward (a field it does not mark would be
// shown as won and then left out of the save), and every field so marked is raised by
// some side.
constexpr const char* RewardFault(std::span<const Coin> coins) {
  for (const Coin& coin : coins) {
    for (const CoinSide* side : {&coin.first, &coin.second}) {
      if (!IsRewardField(side->reward_field)) return "a side raises a field the save leaves out";
    }
  }
  for (RecordField field : kRewardFields) {
    bool raised = false;
    for (const Coin& coin : coins) {
      raised = raised || coin.first.reward_field == field || coin.second.reward_field == field;
    }
    if (!raised) return "a reward field that no side raises";
  }
  return nullptr;
}

// The coin a menu key (already upper-cased) picks; every key other than K, B and T picks
// the sword-and-shield coin.
const Coin& CoinForMenuKey(char key);

constexpr std::string_view kWrongGuessMessage =
    "You have chosen poorly.  Maybe tommorow the gods will smile upon you.";
