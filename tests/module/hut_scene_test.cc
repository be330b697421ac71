/*
 * Plays visits to the hut from scripted keys and scripted draws, then checks the caller's bytes,
 * the player record and the noted outcome. A visit reads a key at the approach, the coin menu and
 * the guess, then one for each of two MORE pauses; turning back takes a single pause. The first
 * draw decides the side of the coin, and a second one sizes the reward where it depends on power.
 * Most tests go through the visit flow, which turns a scene that turned back into a ModuleEnd; the
 * later ones also call the scene directly to see what it returns.
 */
#include "module/hut_scene.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <sstream>
#include <vector>

#include "hostio/end_module.h"
#include "module/visit_flow.h"
#include "tests/support/fake_door.h"
#include "tests/support/scripted_flips.h"

namespace {

// Builds a record as raw bytes: a length byte and the name from byte 0, and 16-bit numbers with
// the low byte first, so power 10 is stored as 10, 0. The pattern goes in first and the known
// fields are laid over it; bytes that no field sets keep a varied value, so a stray write shows up
// when whole records are compared.
PlayerRecord MakeRecord(std::string_view name, uint16_t power) {
  PlayerRecord r;
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  r.bytes[0] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) r.bytes[1 + i] = static_cast<uint8_t>(name[i]);
  r.bytes[127] = power & 0xFF;
  r.bytes[128] = power >> 8;
  r.bytes[117] = 5; r.bytes[118] = 0;   // Defense 5
  r.bytes[119] = 9; r.bytes[120] = 0;   // Strength 9
  // Skills and uses start at 2, well under their limit, so a reward of 1 is visible as 3.
  for (size_t i = 214; i <= 219; ++i) r.bytes[i] = 2;
  return r;
}

struct Outcome {
  FakeDoor door;
  PlayerRecord record;
  VisitOutcome outcome;
  bool ended = false;
  // Stays -1 unless a ModuleEnd was caught, so a visit that returned normally cannot be mistaken
  // for one that ended with code 0.
  int exit_code = -1;
};

// Plays the whole scene with the keys given, as the visit flow runs it; returns what the
// caller saw.
void Play(Outcome& out, std::string_view keys, std::deque<int> draws, uint16_t power = 10,
          std::string_view name = "Bob", ScriptedFlips** flips_out = nullptr) {
  out.door.keys.assign(keys.begin(), keys.end());
  out.record = MakeRecord(name, power);
  // The flips outlive the call so that a test can read their counts through flips_out. The next
  // call deletes them, so that pointer is good only until then.
  static ScriptedFlips* keep = nullptr;
  delete keep;
  keep = new ScriptedFlips(std::move(draws));
  if (flips_out) *flips_out = keep;
  SceneContext scene{out.door, out.record, *keep, out.outcome};
  try {
    VisitHut(scene);
  } catch (const ModuleEnd& end) {
    out.ended = true;
    out.exit_code = end.exit_code;
  }
}

const std::string E = "\x1b[";
const std::string G = E + "0;32m";   // to green from light green
const std::string LG = E + "1;32m";  // to light green from green

// Expects green to be in force already, since the opening bracket is sent without a colour of its
// own, and leaves green in force for the next option.
std::string Option(char key, std::string_view rest) {
  return "<" + LG + std::string(1, key) + G + std::string(rest) + "\r\n";
}

// The draw of 50 is the highest that still gives the sword, and the draw of 4 makes the gain 3 + 4
// = 7. The first green is a plain 32 because the door starts in 7; later returns to green come
// from light green and need the reset. The farewell starts with that reset too, as the MORE pause
// before it ends in light green.
TEST(HutScene, EnterAtEveryPromptTakesTheSwordCoinAndGuessesTheSword) {
  Outcome out;
  Play(out, "\r\r\r\r\r", {50, 4});
  std::string expected =
      E + "2J\r\n"
      "Wandering off the beaten path, you happen upon a clearing you have never seen.\r\n"
      "At its far edge, almost lost among the trees, stands a well-concealed hut.\r\n"
      "You are unsure whether to investigate the secret of this strange hut, or to\r\n"
      "go back to the familiar parts of the realm.\r\n"
      "\r\nWhat do you do?\r\n\r\n" +
      E + "32m" + Option('E', ">nter the hut and investigate") +
      Option('R', ">eturn to the familiar Realm") + "\r\n" +
      "Your command, Bob : [" + LG + "E" + G + "] " +
      E + "2J\r\n"
      "The hut is bare, but for a small wooden table that stands in its middle.\r\n"
      "On the table lie four coins.  The first shows a sword and a shield, the\r\n"
      "second a dragon and a knight, the third a book and a staff, and the fourth\r\n"
      "a knife and a large gem.  You wonder if you should pick one of them up and\r\n"
      "examine it more\r\n"
      "closely.\r\n"
      "\r\nWhich coin do you pick up?\r\n\r\n" +
      Option('S', ">word and Shield Coin") + Option('K', ">night fighting the Dragon Coin") +
      Option('B', ">ook and the Staff Coin") + Option('T', ">he Knife and the Gem Coin") +
      Option('F', ">orget about the coins and leave the hut") + "\r\n" +
      "Your Choice, Bob: [" + LG + "S" + G + "] " +
      E + "2J\r\n"
      "As your fingers touch the coin, a man steps out of the shadows of the hut.\r\n"
      "\"I am the keeper of this hut,\" he says.  \"I see you have taken an interest in\r\n"
      "the coin of the warrior.  Its power might help you in your quest to slay the\r\n"
      "dragon, if you can guess which side will come out when I flip it.\r\n"
      "Each side will give you a different effect, its strength\r\n"
      "dependending on how powerful you are.  Which side do choose?\r\n"
      "\r\n" +
      Option('S', ">word") + Option('T', ">he Shield") + "\r\n" +
      "Your Choice, Bob: [" + LG + "S" + G + "] " +
      "Flipping .... SWORD!\r\n\r\n"
      "You feel a tingling sensation..... YOU GAIN " + LG + "7 " + G + "STRENGTH!\r\n" +
      LG + "<" + G + "MORE" + LG + ">\r\n\r\n" +
      E + "2J" + G + "The man dissapears as quickly as he came.  As you return to the forest,\r\n"
      "you resolve to visit the hut again tommorow.\r\n" +
      LG + "<" + G + "MORE" + LG + ">\r\n\r\n";
  EXPECT_EQ(out.door.caller, expected);
  EXPECT_FALSE(out.ended);
  EXPECT_TRUE(out.door.keys.empty());
  EXPECT_EQ(GetField(out.record, RecordField::Strength), 9 + 7);
}

TEST(HutScene, HeadersReachTheLocalScreenOnly) {
  Outcome out;
  Play(out, "\r\r\r\r\r", {50, 4});
  EXPECT_EQ(out.door.caller.find("Kelvarn Version 1.0"), std::string::npos);
  EXPECT_EQ(out.door.caller.find("-=-="), std::string::npos);
  // One title from each of the three screens, each followed by its separator line in colour 10.
  for (const char* title : {"Kelvarn Version 1.0", "Inside the Hut", "Sword and Shield Coin"}) {
    EXPECT_NE(out.door.local.find(std::string(title) + "\n<10>-=-=-"), std::string::npos)
        << title;
  }
}

TEST(HutScene, TurningBackOrLeavingEndsTheModule) {
  // Both prompts leave green in force, so the leaving text needs no colour change.
  const std::string leave_text = E + "2J" +
      "As you return to the forest, you hope you have enough courage\r\n"
      "to investigate the hut's contents tommorow....\r\n" +
      LG + "<" + G + "MORE" + LG + ">\r\n\r\n";
  // The last space answers the MORE pause. No draws are given, as neither way out reaches the
  // flip.
  for (std::string keys : {"r ", "R ", "\rf ", "\rF "}) {
    Outcome out;
    Play(out, keys, {});
    EXPECT_TRUE(out.ended) << keys;
    EXPECT_EQ(out.exit_code, 0);
    // Running out of keys would also end the run, so this shows that the player's choice was the
    // cause.
    EXPECT_FALSE(out.door.ran_out_of_keys) << keys;
    EXPECT_TRUE(out.door.keys.empty()) << keys;
    EXPECT_TRUE(out.door.caller.ends_with(leave_text)) << keys;
    EXPECT_EQ(out.door.caller.find("Flipping"), std::string::npos);
    // Comparing the whole record shows that leaving changes no byte of it.
    EXPECT_EQ(out.record, MakeRecord("Bob", 10)) << keys;
  }
}

// Draws 0 to 50 bring up the first side of a coin and 51 to 99 the second, so 50 and 51 are tested
// as the boundary. For the guess, only the second side's key picks the second side; other keys,
// Enter included, fall to the first. On the last three coins the first side rewards uses and the
// second side skill.
TEST(HutScene, KeysPickCoinAndGuess) {
  struct Case {
    const char* id;
    std::string keys;  // approach, menu, guess, more, more
    int flip;
    RecordField field;
    // Zero marks a wrong guess. Sword and shield give 3 plus the second draw, here 3 + 5 = 8; the
    // other coins give a fixed 1.
    int delta;
    const char* word;
  } cases[] = {
      {"default sword right", "\r\r\r  ", 0, RecordField::Strength, 3 + 5, "SWORD!"},
      {"any other key guesses sword", "esx  ", 10, RecordField::Strength, 3 + 5, "SWORD!"},
      {"only T guesses shield", "eSt  ", 51, RecordField::Defense, 3 + 5, "SHIELD!"},
      {"S guess, shield comes", "eSS  ", 51, RecordField::Defense, 0, "SHIELD!"},
      {"knight default right", "ek\r  ", 50, RecordField::DeathKnightUses, 1, "KNIGHT!"},
      {"dragon right", "eKd  ", 73, RecordField::DeathKnightSkill, 1, "DRAGON!"},
      {"K at knight coin guesses knight", "eKK  ", 73, RecordField::DeathKnightSkill, 0, "DRAGON!"},
      {"book right", "eb\r  ", 3, RecordField::MysticalUses, 1, "BOOK!"},
      {"staff right", "eBs  ", 99, RecordField::MysticalSkill, 1, "STAFF!"},
      {"knife right", "eTk  ", 50, RecordField::ThievingUses, 1, "KNIFE!"},
      {"gem right", "etg  ", 51, RecordField::ThievingSkill, 1, "GEM!"},
      {"gem guessed, knife comes", "etG  ", 50, RecordField::ThievingSkill, 0, "KNIFE!"},
      {"unknown menu key picks sword", "eX\r  ", 0, RecordField::Strength, 3 + 5, "SWORD!"},
  };
  for (Case c : cases) {
    Outcome out;
    // The 5 matters only for a right guess at the sword coin.
    Play(out, c.keys, {c.flip, 5});
    EXPECT_FALSE(out.ended) << c.id;
    EXPECT_NE(out.door.caller.find(std::string("Flipping .... ") + c.word + "\r\n"), std::string::npos)
        << c.id;
    // The expected record starts from the same bytes and gets just the one raise, so a reward put
    // in the wrong field, or in two fields, fails here.
    PlayerRecord expected = MakeRecord("Bob", 10);
    if (c.delta > 0) RaiseField(expected, c.field, c.delta);
    EXPECT_EQ(out.record, expected) << c.id;
    // The consolation text must appear for a wrong guess and be absent for a right one, so both
    // directions are checked.
    bool wrong = c.delta == 0;
    EXPECT_EQ(out.door.caller.find("You have chosen poorly.  Maybe tommorow the gods will smile upon you.\r\n") !=
                  std::string::npos,
              wrong)
        << c.id;
  }
}

TEST(HutScene, FixedRewardMessagesSayOne) {
  Outcome out;
  Play(out, "eKd  ", {73});
  // The switch to light green comes before the space here, while the power-based message sends the
  // space first, so the two texts cannot share one expected string.
  EXPECT_NE(out.door.caller.find("You feel a tingling sensation..... YOU GAIN" + LG + " 1 " + G +
                                 "DEATH KNIGHT SKILL POINT!\r\n"),
            std::string::npos);
}

// The gain is 3 plus a draw below the player's power, so power 10 gives 3 to 12. With power 0
// there is no second draw and the gain is 3.
TEST(HutScene, GainFollowsPower) {
  struct Case {
    uint16_t power;
    std::deque<int> draws;
    int gain;
    // The range asked for in each draw, in order: 100 for the coin, then the power.
    std::vector<int> counts;
  } cases[] = {
      {0, {10}, 3, {100}},
      {1, {10, 0}, 3, {100, 1}},
      {10, {10, 0}, 3, {100, 10}},
      {10, {10, 9}, 12, {100, 10}},
      {65535, {10, 65534}, 32767 - 9, {100, 65535}},  // saturates, the message shows the draw
  };
  for (const Case& c : cases) {
    Outcome out;
    ScriptedFlips* flips = nullptr;
    Play(out, "e\r\r  ", c.draws, c.power, "Bob", &flips);
    EXPECT_EQ(flips->counts, c.counts) << c.power;
    // The flips are reseeded once in a visit, not before each draw.
    EXPECT_EQ(flips->reseeds, 1);
    EXPECT_EQ(GetField(out.record, RecordField::Strength), 9 + c.gain) << c.power;
    // For power 65535 the message shows 65534 + 3 = 65537, while the stored strength stops at
    // 32767, which from 9 is a gain of 32758.
    int shown = c.power == 65535 ? 65534 + 3 : c.gain;
    EXPECT_NE(out.door.caller.find("YOU GAIN " + LG + std::to_string(shown) + " " + G + "STRENGTH!"),
              std::string::npos)
        << c.power;
  }
}

// Calls the scene directly, because Play would build a new record and overwrite the skill byte set
// here. At 127 the point is not added, yet the message still announces it.
TEST(HutScene, SkillPointsStopAtTheirLimit) {
  Outcome out;
  out.door.keys.assign({'e', 'K', 'D', ' ', ' '});
  out.record = MakeRecord("Bob", 10);
  out.record.bytes[214] = 127;
  ScriptedFlips flips({73});
  SceneContext scene{out.door, out.record, flips, out.outcome};
  EXPECT_EQ(HutScene(scene), SceneEnd::kFinished);
  EXPECT_EQ(GetField(out.record, RecordField::DeathKnightSkill), 127);
  EXPECT_NE(out.door.caller.find("DEATH KNIGHT SKILL POINT!"), std::string::npos);
}

TEST(HutScene, NamesWithColorCodesAndEmptyNames) {
  {
    Outcome out;
    // Codes in the name work as they do in any text. From green, `4 needs only 31, and `$ adds
    // brightness with 1;33. The name leaves 14 in force, so the default key's light green is a
    // plain 32 instead of the usual 1;32.
    Play(out, "r ", {}, 10, "`4Red`$Baron");
    EXPECT_NE(out.door.caller.find("Your command, " + E + "31mRed" + E + "1;33mBaron : [" + E + "32mE" + G +
                                   "] "),
              std::string::npos)
        << out.door.caller;
  }
  {
    Outcome out;
    Play(out, "\r\r\r  ", {0, 0}, 10, "");
    // The first prompt has a space on both sides of the missing name, the second only the one
    // before it.
    EXPECT_NE(out.door.caller.find("Your command,  : ["), std::string::npos);
    EXPECT_NE(out.door.caller.find("Your Choice, : ["), std::string::npos);
  }
}

TEST(HutScene, EveryLineFitsTheScreen) {
  // One visit for each of the four coins, as each has its own texts.
  for (std::string keys : {"\r\r\r  ", "eK\r  ", "eB\r  ", "eT\r  "}) {
    Outcome out;
    Play(out, keys, {0, 0});
    // Escape sequences take up no columns, so they are removed before the lines are measured.
    std::string plain = std::regex_replace(out.door.caller, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    std::istringstream lines(plain);
    std::string line;
    while (std::getline(lines, line, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

// The keys run out at the coin menu, before any flip, so the record must be unchanged.
TEST(HutScene, OutOfKeysEndsCleanly) {
  Outcome out;
  Play(out, "e", {});
  EXPECT_TRUE(out.ended);
  EXPECT_TRUE(out.door.ran_out_of_keys);
  EXPECT_EQ(out.record, MakeRecord("Bob", 10));
}

}  // namespace

namespace {

// What the visit came to, for the journal: set only once each point is reached.
TEST(HutScene, TheOutcomeNamesTheEndTheCoinAndTheReward) {
  struct Case {
    const char* id;
    std::string keys;
    std::deque<int> draws;
    EndKind end;
    std::string coin;
    std::string reward;
  } cases[] = {
      {"turned back at the clearing", "r ", {}, EndKind::kTurnedBack, "", ""},
      {"left the hut without a coin", "ef ", {}, EndKind::kTurnedBack, "", ""},
      {"the sword, guessed right", "\r\r\r  ", {0, 4}, EndKind::kFinished,
       "Sword and Shield Coin", "Strength +7"},
      {"the shield, guessed right", "esT  ", {99, 0}, EndKind::kFinished,
       "Sword and Shield Coin", "Defense +3"},
      {"the dragon, guessed right", "ekd  ", {73}, EndKind::kFinished,
       "Knight Fighting Dragon Coin", "DeathKnightSkill +1"},
      {"the knight, guessed wrong", "ekk  ", {73}, EndKind::kFinished,
       "Knight Fighting Dragon Coin", ""},
      {"gone before the farewell", "etg ", {73}, EndKind::kNone, "Knife and Gem Coin",
       "ThievingSkill +1"},
  };
  for (const Case& c : cases) {
    Outcome out;
    Play(out, c.keys, c.draws);
    EXPECT_EQ(static_cast<int>(out.outcome.end), static_cast<int>(c.end)) << c.id;
    EXPECT_EQ(out.outcome.coin, c.coin) << c.id;
    EXPECT_EQ(out.outcome.reward, c.reward) << c.id;
  }
}

}  // namespace

namespace {

// What the scene hands back; how the visit flow acts on it is checked through Play above.
struct SceneRun {
  FakeDoor door;
  PlayerRecord record = MakeRecord("Bob", 10);
  VisitOutcome outcome;
  ScriptedFlips flips{{0, 0}};
  // Declared last so that it is built after the door, record, flips and outcome it is given. It
  // works on those very members, so a copied SceneRun would still point at the first one's.
  SceneContext scene{door, record, flips, outcome};
  explicit SceneRun(std::string_view keys) { door.keys.assign(keys.begin(), keys.end()); }
};

TEST(HutScene, ReturnsHowTheSceneEndedWithoutEndingTheRun) {
  struct Case {
    const char* id;
    std::string keys;
    SceneEnd end;
    std::string last_text;  // what the caller saw last, before the MORE pause
  } cases[] = {
      {"turned back at the clearing", "r ", SceneEnd::kTurnedBack, "contents tommorow...."},
      {"R turns back too", "R ", SceneEnd::kTurnedBack, "contents tommorow...."},
      {"left the hut without a coin", "ef ", SceneEnd::kTurnedBack, "contents tommorow...."},
      {"F leaves too", "\rF ", SceneEnd::kTurnedBack, "contents tommorow...."},
      {"the sword", "\r\r\r  ", SceneEnd::kFinished, "the hut again tommorow."},
      {"the dragon, guessed wrong", "ekk  ", SceneEnd::kFinished, "the hut again tommorow."},
  };
  for (const Case& c : cases) {
    SceneRun run(c.keys);
    // Gives the variable a value in case the call throws and the assignment never happens.
    SceneEnd end = SceneEnd::kFinished;
    EXPECT_NO_THROW(end = HutScene(run.scene)) << c.id;
    EXPECT_EQ(end, c.end) << c.id;
    EXPECT_TRUE(run.door.keys.empty()) << c.id;
    std::string tail = c.last_text + "\r\n" + LG + "<" + G + "MORE" + LG + ">\r\n\r\n";
    EXPECT_TRUE(run.door.caller.ends_with(tail)) << c.id;
    // How the scene ended is for the flow to note.
    EXPECT_EQ(static_cast<int>(run.outcome.end), static_cast<int>(EndKind::kNone)) << c.id;
  }
}

// Only R, in either case, turns back; an unknown key such as x enters. The space added to each key
// shows whether a pause was played: turning back uses it up, entering leaves it for the coin menu.
TEST(HutScene, TheApproachReturnsWhetherThePlayerWentIn) {
  struct Case {
    std::string key;
    Approach approach;
    size_t keys_left;  // the turning-back ending takes one for its MORE pause
  } cases[] = {
      {"r", Approach::kTurnedBack, 0}, {"R", Approach::kTurnedBack, 0},
      {"e", Approach::kEntered, 1},    {"\r", Approach::kEntered, 1},
      {"x", Approach::kEntered, 1},
  };
  for (const Case& c : cases) {
    SceneRun run(c.key + " ");
    EXPECT_EQ(ApproachScene(run.scene), c.approach) << c.key;
    EXPECT_EQ(run.door.keys.size(), c.keys_left) << c.key;
  }
}

// Ends the kit raises (a dropped carrier, as the fake door plays it when its keys run out)
// are no outcome: they leave the scene, and the flow, as the ModuleEnd they are.
TEST(HutScene, AnEndTheKitRaisesLeavesTheSceneAsItCame) {
  // Each script stops at a different read: the approach, the coin menu, the pause after turning
  // back, and the two pauses after the flip. With "r" the player has already chosen to turn back,
  // but the end stays kNone because the scene never returned to the flow.
  for (std::string keys : {"", "e", "r", "\r\r\r", "\r\r\r "}) {
    SceneRun run(keys);
    EXPECT_THROW((void)HutScene(run.scene), ModuleEnd) << keys;
    EXPECT_TRUE(run.door.ran_out_of_keys) << keys;

    // A second run is needed because the first has used up its keys.
    SceneRun flow(keys);
    EXPECT_THROW(VisitHut(flow.scene), ModuleEnd) << keys;
    EXPECT_EQ(static_cast<int>(flow.outcome.end), static_cast<int>(EndKind::kNone)) << keys;
  }
}

// The flow notes the end before it raises ModuleEnd, so the outcome can still be read after the
// catch.
TEST(VisitFlow, ATurnedBackSceneEndsTheRunAFinishedOneReturns) {
  {
    SceneRun run("ef ");
    try {
      VisitHut(run.scene);
      ADD_FAILURE() << "a player who turned back ends the run";
    } catch (const ModuleEnd& end) {
      EXPECT_EQ(end.exit_code, 0);
    }
    EXPECT_FALSE(run.door.ran_out_of_keys);
    EXPECT_EQ(static_cast<int>(run.outcome.end), static_cast<int>(EndKind::kTurnedBack));
  }
  {
    SceneRun run("\r\r\r  ");
    EXPECT_NO_THROW(VisitHut(run.scene));
    EXPECT_EQ(static_cast<int>(run.outcome.end), static_cast<int>(EndKind::kFinished));
  }
}

}  // namespace
