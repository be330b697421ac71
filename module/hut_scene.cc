/*
 * Plays the visit as a straight run of screens: the approach, the coin menu, one coin game and the
 * farewell, each question waiting for a single key. Turning back at the clearing or leaving at the
 * menu cuts the run short through the same ending. The scenes share one context by reference,
 * through which a right guess raises the player's record and the visit's outcome is noted along
 * the way.
 */
#include "module/hut_scene.h"

#include <string>

#include "module/color_text.h"

namespace {

constexpr int kFlipRange = 100;
// Flips run from 0 to 99, so 0 to 50 show the first side and 51 to 99 the second.
constexpr int kSecondSideAbove = 50;  // a flip above this shows the second side
constexpr int kGainBase = 3;

std::string Prompt(const SceneContext& scene, std::string_view before, std::string_view after) {
  std::string text(before);
  text += PlayerName(scene.record);
  text += after;
  return text;
}

void WriteLines(Door& door, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) ColorWriteLn(door, line);
}

// The gain counts only for a coin with power_gain; for the others the caller passes 0 and the
// field rises by 1. A gain of 7 is noted as the field's name followed by " +7".
void ApplyReward(SceneContext& scene, const Coin& coin, const CoinSide& side, int gain) {
  int amount = coin.power_gain ? gain : 1;
  scene.outcome.reward = std::string(FieldName(side.reward_field)) + " +" + std::to_string(amount);
  if (coin.power_gain) {
    ColorWriteLn(scene.door, std::string(side.reward_message) + std::to_string(gain) +
                                 std::string(side.reward_message_tail));
  } else {
    ColorWriteLn(scene.door, side.reward_message);
  }
  RaiseField(scene.record, side.reward_field, amount);
}

}  // namespace

// Only the ASCII letters a to z change, whatever the locale: 'a' (97) becomes 'A' (65). Enter,
// digits and other bytes come back as they are.
char UpperKey(char key) { return (key >= 'a' && key <= 'z') ? static_cast<char>(key - 32) : key; }

Approach ApproachScene(SceneContext& scene) {
  Door& door = scene.door;
  ShowHeader(door, "Kelvarn Version 1.0");
  WriteLines(door, {
      "Wandering off the beaten path, you happen upon a clearing you have never seen.",
      "At its far edge, almost lost among the trees, stands a well-concealed hut.",
      "You are unsure whether to investigate the secret of this strange hut, or to",
      "go back to the familiar parts of the realm.",
  });
  BlankLine(door);
  ColorWriteLn(door, "What do you do?");
  BlankLine(door);
  WriteLines(door, {"`2<`0E`2>nter the hut and investigate", "`2<`0R`2>eturn to the familiar Realm"});
  BlankLine(door);
  ColorWrite(door, Prompt(scene, "Your command, ", " : [`0E`2] "));
  if (UpperKey(door.ReadKey()) != 'R') return Approach::kEntered;
  LeaveForest(scene);
  return Approach::kTurnedBack;
}

void LeaveForest(SceneContext& scene) {
  Door& door = scene.door;
  door.ClearScreen();
  WriteLines(door, {"`2As you return to the forest, you hope you have enough courage",
                    "to investigate the hut's contents tommorow...."});
  MorePrompt(door);
}

SceneEnd HutScene(SceneContext& scene) {
  Door& door = scene.door;
  // ApproachScene has already shown the turning-back ending, so nothing more is written here.
  if (ApproachScene(scene) == Approach::kTurnedBack) return SceneEnd::kTurnedBack;
  ShowHeader(door, "Inside the Hut");
  WriteLines(door, {
      "`2The hut is bare, but for a small wooden table that stands in its middle.",
      "On the table lie four coins.  The first shows a sword and a shield, the",
      "second a dragon and a knight, the third a book and a staff, and the fourth",
      "a knife and a large gem.  You wonder if you should pick one of them up and",
      "examine it more",
      "closely.",
  });
  BlankLine(door);
  ColorWriteLn(door, "`2Which coin do you pick up?");
  BlankLine(door);
  WriteLines(door, {
      "`2<`0S`2>word and Shield Coin",
      "`2<`0K`2>night fighting the Dragon Coin",
      "`2<`0B`2>ook and the Staff Coin",
      "`2<`0T`2>he Knife and the Gem Coin",
      "`2<`0F`2>orget about the coins and leave the hut",
  });
  BlankLine(door);
  ColorWrite(door, Prompt(scene, "Your Choice, ", ": [`0S`2] "));
  char choice = UpperKey(door.ReadKey());
  // F has to be caught before the coin lookup, which would take it for the default coin.
  if (choice == 'F') {
    LeaveForest(scene);
    return SceneEnd::kTurnedBack;
  }
  CoinGame(scene, CoinForMenuKey(choice));

  door.ClearScreen();
  WriteLines(door, {"`2The man dissapears as quickly as he came.  As you return to the forest,",
                    "you resolve to visit the hut again tommorow."});
  MorePrompt(door);
  return SceneEnd::kFinished;
}

// Plays one coin from the speech to the result. The guess is read before the source is reseeded
// and the flip drawn. With a flip of 73 the second side comes up, and only a player who pressed
// the second side's key gets its reward.
void CoinGame(SceneContext& scene, const Coin& coin) {
  Door& door = scene.door;
  ShowHeader(door, coin.title);
  for (std::string_view line : coin.speech) ColorWriteLn(door, line);
  BlankLine(door);
  ColorWriteLn(door, coin.first.option_line);
  ColorWriteLn(door, coin.second.option_line);
  BlankLine(door);
  ColorWrite(door, Prompt(scene, "Your Choice, ", ": [`0" + std::string(1, coin.first.key) + "`2] "));
  // Comparing with the second key alone makes every other key, Enter included, a guess at the
  // first side.
  bool guessed_second = UpperKey(door.ReadKey()) == coin.second.key;

  scene.flips.Reseed();
  int flip = scene.flips.Draw(kFlipRange);
  int gain = 0;
  // The gain is drawn after the flip and whether or not the guess was right, so a source that
  // replays recorded draws must supply them in this order.
  if (coin.power_gain) {
    unsigned power = PlayerPower(scene.record);
    // Draw needs a count of at least 1, so a power of 0 skips it and gives 3. A power of 10 draws
    // 0 to 9, for a gain of 3 to 12.
    gain = kGainBase + (power > 0 ? scene.flips.Draw(static_cast<int>(power)) : 0);
  }
  bool second_came_up = flip > kSecondSideAbove;
  // Noted before the result is written, because a write can end the run and the journal should
  // still name the coin.
  scene.outcome.coin = coin.title;
  ColorWrite(door, "`2Flipping .... ");
  ColorWriteLn(door, second_came_up ? coin.second.word : coin.first.word);
  BlankLine(door);

  if (second_came_up == guessed_second) {
    ApplyReward(scene, coin, second_came_up ? coin.second : coin.first, gain);
  } else {
    ColorWriteLn(door, kWrongGuessMessage);
  }
  MorePrompt(door);
}
