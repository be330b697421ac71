#include "hostio/text_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> AllLines(std::string_view bytes) {
  TextLines t(bytes);
  std::vector<std::string> lines;
  while (!t.AtEnd()) lines.push_back(t.ReadLine());
  return lines;
}

TEST(TextLines, LineEndsAndCtrlZ) {
  using V = std::vector<std::string>;
  struct Case {
    const char* id;
    std::string bytes;
    V lines;
  } cases[] = {
      {"crlf", "a\r\nb\r\n", V{"a", "b"}},
      {"lone cr", "a\rb\r", V{"a", "b"}},
      {"lone lf", "a\nb\n", V{"a", "b"}},
      {"mixed", "a\r\n\nb\rc", V{"a", "", "b", "c"}},
      {"cr cr lf", "a\r\r\nb", V{"a", "", "b"}},
      {"lf cr is two ends", "a\n\rb", V{"a", "", "b"}},
      {"no last end", "a\r\nlast", V{"a", "last"}},
      {"ctrl-z ends text", std::string("a\r\nb\x1a" "c\r\nd\r\n"), V{"a", "b"}},
      {"ctrl-z first", std::string("\x1a" "a\r\n"), V{}},
      {"empty", "", V{}},
      {"long line whole", std::string(300, 'x') + "\r\n", V{std::string(300, 'x')}},
  };
  for (const Case& c : cases) EXPECT_EQ(AllLines(c.bytes), c.lines) << c.id;
}

TEST(TextLines, KnowsWhetherTheLastLineIsEnded) {
  EXPECT_TRUE(EndsWithLineEnd(""));
  EXPECT_TRUE(EndsWithLineEnd("a\r\n"));
  EXPECT_TRUE(EndsWithLineEnd("a\n"));
  EXPECT_FALSE(EndsWithLineEnd("a"));
  EXPECT_FALSE(EndsWithLineEnd(std::string("a\r\nb\x1a\r\n")));
}

}  // namespace
