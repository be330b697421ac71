/*
 * Checks how colour requests become terminal escape sequences, first as plain calculation, then
 * through a fake door that keeps what the caller receives apart from what the local screen shows.
 * Each sequence depends on the colour already in force, so the expected bytes follow from the
 * order of the writes. A new door starts with 7 in force, and the tests rely on that.
 */
#include "module/color_text.h"

#include <gtest/gtest.h>

#include "hostio/sgr.h"
#include "tests/support/fake_door.h"

namespace {

std::string Esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// Going from a bright colour to a normal one needs a reset, which also drops the background, so
// that is sent again: 14 to 2 on background 1 gives 0;32;44. Between two bright colours the
// foreground number is enough.
TEST(ColorSequence, TableOfRequests) {
  struct Case {
    int requested, in_force, background;
    std::string expected;
  } cases[] = {
      {7, 14, 0, Esc("[0m")},        {7, 2, 0, Esc("[0m")},
      {2, 7, 0, Esc("[32m")},        {1, 3, 0, Esc("[34m")},
      {2, 14, 0, Esc("[0;32m")},     {2, 14, 1, Esc("[0;32;44m")},
      {14, 7, 0, Esc("[1;33m")},     {10, 2, 3, Esc("[1;32m")},
      {10, 14, 0, Esc("[32m")},      {12, 9, 5, Esc("[31m")},
      {4, 20, 0, Esc("[0;31m")},     {4, 20, 6, Esc("[0;31;43m")},
      {11, 31, 0, Esc("[0;1;36m")},  {11, 31, 4, Esc("[0;1;36;41m")},
      {7, 14, 1, Esc("[0;37;44m")},  {7, 3, 2, Esc("[37m")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorSequence(c.requested, c.in_force, c.background), c.expected)
        << c.requested << " from " << c.in_force << " on " << c.background;
  }
}

TEST(ColorSequence, SameColorSendsNothing) {
  ColorInForce state;
  EXPECT_EQ(RequestColor(state, 7), "");
  EXPECT_EQ(RequestColor(state, 14), Esc("[1;33m"));
  EXPECT_EQ(RequestColor(state, 14), "");
  EXPECT_EQ(RequestColor(state, 2), Esc("[0;32m"));
  EXPECT_EQ(state.fore, 2);
}

TEST(ColorCodes, EveryCodeCharacter) {
  const std::string codes = "1234567890!@#$%";
  // The position gives the colour: '1' is 1, '0' stands tenth and is 10, '%' is 15.
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(ColorOfCode(codes[i]), int(i) + 1);
  for (char c : std::string("aZ `^&*()-")) EXPECT_EQ(ColorOfCode(c), -1) << c;
}

// A backtick takes the next character with it even when that is no code, so in "``2" the second
// backtick is used up and the 2 prints as text.
TEST(ColorWrite, SplittingRules) {
  struct Case {
    const char* id;
    std::string text;
    std::string caller;
  } cases[] = {
      {"plain", "Hello there", "Hello there"},
      {"trailing backtick", "abc`", "abc"},
      {"not a code", "a`xb", "ab"},
      {"double backtick", "``2", "2"},
      {"two codes", "`0`2", Esc("[1;32m") + Esc("[0;32m")},
      {"prompt", "`2<`0E`2>nter", Esc("[32m") + "<" + Esc("[1;32m") + "E" + Esc("[0;32m") + ">nter"},
      {"empty", "", ""},
      {"lone backtick", "`", ""},
  };
  for (const Case& c : cases) {
    FakeDoor door;
    ColorWrite(door, c.text);
    EXPECT_EQ(door.caller, c.caller) << c.id;
  }
}

TEST(ColorWrite, TextIsCutAt255Characters) {
  FakeDoor door;
  ColorWrite(door, std::string(300, 'x'));
  EXPECT_EQ(door.caller, std::string(255, 'x'));
}

TEST(LocalWriter, NeverReachesTheCallerNorTheDoorColor) {
  FakeDoor door;
  LocalColorWriteLn(door, "`2Title");
  EXPECT_EQ(door.caller, "");
  EXPECT_EQ(door.local, "<2>Title\n");
  // The door still believes 7 is in force, so a request for 2 is sent to the caller.
  door.SetColor(2);
  EXPECT_EQ(door.caller, Esc("[32m"));
}

TEST(ShowHeader, TitleAndSeparatorOnlyLocally) {
  FakeDoor door;
  ShowHeader(door, "Inside the Hut");
  EXPECT_EQ(door.caller, Esc("[2J") + "\r\n");
  EXPECT_EQ(door.local,
            "<clear><2>Inside the Hut\n<10>-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-<2>\n\n");
  // Door text with no code now shows locally in 2 but reaches the caller in the door's 7.
  ColorWrite(door, "x");
  EXPECT_EQ(door.caller.back(), 'x');
  EXPECT_EQ(door.local_color, 2);
}

TEST(MorePrompt, AnyKeyThenTwoBlankLines) {
  FakeDoor door("\x1b");
  MorePrompt(door);
  EXPECT_EQ(door.caller, Esc("[1;32m") + "<" + Esc("[0;32m") + "MORE" + Esc("[1;32m") + ">\r\n\r\n");
  EXPECT_TRUE(door.keys.empty());
  // Light green stays in force after the pause, so green text that follows must start with a
  // reset.
  EXPECT_EQ(door.in_force.fore, 10);
}

}  // namespace
