/*
 * Feeds tables of texts to ParseNumber and ParseNumber32 and compares the results, quoting the
 * text of a failing row. ParseNumber accepts 16-bit values and ParseNumber32 32-bit ones.
 */
#include "hostio/number.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseNumber, Grammar) {
  struct Case {
    const char* text;
    // Rejected text also yields -1, so a row for the text "-1" could not tell success from
    // failure.
    int16_t value;
  } cases[] = {
      {"7", 7},        {" 7", 7},        {"   +7", 7},      {"-7", -7},     {"$1f", 31},
      {"$1F", 31},     {"-$10", -16},    {"0", 0},         {"32767", 32767}, {"-32768", -32768},
      {"", -1},        {" ", -1},        {"+", -1},        {"-", -1},      {"$", -1},
      {"7 ", -1},      {"7x", -1},       {"word", -1},     {"\t7", -1},    {"1f", -1},
      {"32768", -1},   {"-32769", -1},   {"$8000", -1},    {"99999999999999999999", -1},
      {"+-7", -1},     {"$-7", -1},      {"0007", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseNumber32, WiderRangeAndHexPatterns) {
  struct Case {
    const char* text;
    // An empty optional keeps rejection apart from a real -1, which "$FFFFFFFF" gives as a full
    // 32-bit pattern.
    std::optional<int32_t> value;
  } cases[] = {
      {"70000", 70000},           {"-3", -3},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"$FFFFFFFF", -1},
      {"$2F8", 0x2F8},            {"$100000000", std::nullopt},
      {"0x2F8", std::nullopt},    {"", std::nullopt},
      {" 12", 12},                {"12 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber32(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
