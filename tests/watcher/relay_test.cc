/*
 * Checks the watcher's text functions on fixed strings: which nodes a socket table yields, and how
 * names, raw bytes and minutes are made fit to show.
 */
#include "watcher/relay.h"

#include <gtest/gtest.h>

namespace {

TEST(NodesInTable, ListeningSocketsOfThisGameDirectoryOnly) {
  const std::string table =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0005 01 101 @kelvarn-watch/803:1a2b/1\n"
      // The run's accepted connection carries the same name but does not listen.
      "0000000000000000: 00000003 00000000 00000000 0005 03 102 @kelvarn-watch/803:1a2b/1\n"
      "0000000000000000: 00000002 00000000 00010000 0005 01 103 @kelvarn-watch/803:1a2b/12\n"
      "0000000000000000: 00000002 00000000 00010000 0005 01 104 @kelvarn-watch/803:ffff/3\n"
      "0000000000000000: 00000002 00000000 00010000 0005 01 105 @kelvarn-watch/803:1a2b/../x\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 106 /run/systemd/notify\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 107\n";
  // Inode 102 lacks the listening flag 0x10000, 104 has another prefix, 105 leaves "../x", which
  // is no node name, and 107 has no path.
  EXPECT_EQ(NodesInTable(table, "kelvarn-watch/803:1a2b/"), (std::vector<std::string>{"1", "12"}));
  EXPECT_TRUE(NodesInTable("", "kelvarn-watch/803:1a2b/").empty());
}

TEST(ShownText, ColorCodesOutControlsAsQuestionMarks) {
  EXPECT_EQ(ShownText("`%Barak the `2Bold"), "Barak the Bold");
  // The closing backtick has no character after it and is dropped alone.
  EXPECT_EQ(ShownText("a\x1b[2Jb\x9b\x7f`"), "a?[2Jb??");
}

TEST(ShownBytes, EveryByteOutsidePrintableAsciiAsAQuestionMarkNothingTakenOut) {
  // The literal is split because the hex escape would take the 2 as a further digit.
  EXPECT_EQ(ShownBytes("\x9b" "2J"), "?2J");
  EXPECT_EQ(ShownBytes("a`2\x1b\x7f\xff~ "), "a`2???~ ");
}

TEST(ShownMinutes, NeverBelowZero) {
  struct Case {
    const char* sent;
    const char* shown;
  } cases[] = {
      {"12", "12"}, {"0", "0"}, {"-1", "0"}, {"-32768", "0"}, {"", ""}, {"-x\x9b", "-x?"},
  };
  // "-x" is no number, so it is shown as text and not raised to 0.
  for (const Case& c : cases) EXPECT_EQ(ShownMinutes(c.sent), c.shown) << c.sent;
}

}  // namespace
