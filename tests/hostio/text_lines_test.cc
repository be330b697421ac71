#include "hostio/text_lines.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "tests/support/in_child.h"
#include "tests/support/process.h"

namespace {

std::vector<std::string> LinesOf(TextLines& t, size_t keep = std::string::npos) {
  std::vector<std::string> lines;
  while (!t.AtEnd()) lines.push_back(t.ReadLine(keep));
  return lines;
}

std::vector<std::string> AllLines(std::string_view bytes) {
  TextLines t(bytes);
  return LinesOf(t);
}

// A source handing the bytes over `piece` at a time (or less, when asked for less),
// counting what was taken from it.
struct Pieces {
  std::string bytes;
  size_t piece;
  size_t taken = 0;
  TextLines::Source AsSource() {
    return [this](char* data, size_t size) {
      size_t n = std::min({piece, size, bytes.size() - taken});
      std::copy_n(bytes.data() + taken, n, data);
      taken += n;
      return n;
    };
  }
};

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
  for (const Case& c : cases) {
    EXPECT_EQ(AllLines(c.bytes), c.lines) << c.id;
    // The same text in pieces: a line end split between two (CR | LF) is still one.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, TextLines::kPieceSize}) {
      Pieces source{c.bytes, piece};
      TextLines t(source.AsSource());
      EXPECT_EQ(LinesOf(t), c.lines) << c.id << ", pieces of " << piece;
    }
  }
}

TEST(TextLines, KeepsTheFirstCharactersOfEachLineAndPassesOverTheRest) {
  std::string bytes = std::string(300, 'a') + "\r\n" + std::string(10, 'b') + "\n" +
                      std::string(TextLines::kPieceSize * 3, 'c') + "\rlast";
  for (size_t piece : {size_t{1}, size_t{7}, TextLines::kPieceSize}) {
    Pieces source{bytes, piece};
    TextLines t(source.AsSource());
    EXPECT_EQ(LinesOf(t, kMaxTextLength),
              (std::vector<std::string>{std::string(255, 'a'), std::string(10, 'b'),
                                        std::string(255, 'c'), "last"}))
        << "pieces of " << piece;
  }
  TextLines none("abc\r\ndef");
  none.SkipLine();
  EXPECT_EQ(none.ReadLine(0), "");
  EXPECT_TRUE(none.AtEnd());
}

// Nothing after a Ctrl-Z is read: the source is not asked for another piece.
TEST(TextLines, StopsTakingPiecesAtCtrlZ) {
  std::string bytes = std::string("a\r\nb\x1a") + std::string(100000, 'z');
  Pieces source{bytes, 16};
  TextLines t(source.AsSource());
  EXPECT_EQ(LinesOf(t), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(source.taken, 16u);
}

int ReadAHugeLine() {
  LimitAddressSpaceToCurrentPlus(16 << 20);
  const size_t line_size = size_t{64} << 20;
  size_t given = 0;
  TextLines t([&given, line_size](char* data, size_t size) {
    size_t n = std::min(size, line_size + 2 - given);
    for (size_t i = 0; i < n; ++i) data[i] = given + i < line_size ? 'x' : '\n';
    given += n;
    return n;
  });
  // Sizes and positions only: a failure's message must not print what does not fit.
  std::string line = t.ReadLine(kMaxTextLength);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(t.ReadLine().size(), 0u) << "the line end";
  EXPECT_TRUE(t.AtEnd());
  return 0;
}

// A line far longer than the memory the process may have is read all the same: only a
// piece at a time is held. (Kept whole, the line alone would not fit.)
TEST(TextLines, AHugeLineIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address-space limit";
#endif
  EXPECT_EQ(InChild(ReadAHugeLine), 0) << "the child ran out of memory, or failed";
}

TEST(TextLines, KnowsWhetherTheLastLineIsEnded) {
  EXPECT_TRUE(EndsWithLineEnd(""));
  EXPECT_TRUE(EndsWithLineEnd("a\r\n"));
  EXPECT_TRUE(EndsWithLineEnd("a\n"));
  EXPECT_FALSE(EndsWithLineEnd("a"));
  EXPECT_FALSE(EndsWithLineEnd(std::string("a\r\nb\x1a\r\n")));
}

}  // namespace
