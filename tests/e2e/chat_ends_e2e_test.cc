// The sysop's chat at each of the visit's five prompts, opened and ended from the sysop's
// own keyboard (CONSOLE) and from kelvarn-watch: the chat answers nothing. The prompt
// that was waiting is written again on both sides as it stood, the run waits for a key,
// player.dat and KELVARN.DAT stay as they were, and the caller's own key then answers it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/sysop_view.h"

namespace {

constexpr int kWaitMs = 10000;
const std::string kChatClosing = "Chat ended.  Back to the game...\r\n";

enum class SysopSide { kConsole, kWatcher };

struct PromptCase {
  const char* id;
  // The caller's keys that lead to the prompt, each with what it brings.
  std::vector<std::pair<std::string, std::string>> keys_before;
  std::string answer;                    // the caller's own answer after the chat
  std::string answered;                  // what that answer brings (never the default's)
};

// A remote call on a pseudo-terminal for record 5, and the sysop's terminal: the run's
// CONSOLE, or kelvarn-watch's.
class ChatAtAPrompt {
 public:
  ChatAtAPrompt(const ScratchDir& dir, SysopSide side) : dir_(dir) {
    WriteSampleGameDir(dir.path, 1, RemoteCall("5", 30),
                       side == SysopSide::kConsole
                           ? std::vector<std::string>{"CONSOLE " + sysop_.slave_path}
                           : std::vector<std::string>{});
    ::unlink(dir.File("KELVARN.DAT").c_str());  // the day's first visit
    SpawnOptions o;
    o.cwd = dir.path;
    o.args = {"1"};
    o.stdin_fd = o.stdout_fd = o.controlling_tty = caller_.slave;
    SetRunClock(o, kRealMinuteMs);  // a lone Escape on the sysop's keyboard is told by it
    run_ = Spawn(FixedKelvarn(o), o);
  }
  // kelvarn-watch on the sysop's terminal, once the run listens.
  void Attach() {
    SpawnOptions w;
    w.cwd = dir_.path;
    w.args = {"1"};
    w.stdin_fd = w.stdout_fd = w.controlling_tty = sysop_.slave;
    w.env = {{"LC_ALL", "C"}};
    watcher_ = Spawn(BuiltProgram("kelvarn-watch"), w);
  }
  ~ChatAtAPrompt() {
    if (run_ > 0) WaitForExit(run_, 1);
    if (watcher_ > 0) WaitForExit(watcher_, 1);
  }

  // What the caller was sent up to the moment the run sleeps with every key taken.
  std::string OnceItWaits() {
    EXPECT_TRUE(WaitsWithInputTaken(run_, 0, -1, kWaitMs)) << "the run never waited";
    std::string more = ReadFor(caller_.master, 0, kWaitMs);
    seen_ += more;
    return more;
  }
  bool CallerSees(std::string_view text) {
    bool ok = ReadUntil(caller_.master, text, kWaitMs, &seen_);
    EXPECT_TRUE(ok) << "the caller waited for " << text << "; saw " << seen_;
    return ok;
  }
  void CallerTypes(std::string_view keys) { WriteAll(caller_.master, keys); }
  void SysopTypes(std::string_view keys) { WriteAll(sysop_.master, keys); }
  bool SysopSees(std::string_view text) {
    bool ok = view_.WaitFor(sysop_.master, text, kWaitMs);
    EXPECT_TRUE(ok) << "the sysop's screen never showed " << text;
    return ok;
  }
  // The row of the sysop's screen just below the one that shows text; empty if none does.
  std::string SysopRowBelow(std::string_view text) {
    view_.TakeFrom(sysop_.master, 200, 2000);
    for (int row = 0; row + 1 < kScreenRows; ++row) {
      if (view_.Row(row).find(text) != std::string::npos) return view_.Row(row + 1);
    }
    return "";
  }
  int Finish() {
    int code = WaitForExit(run_, kWaitMs);
    run_ = -1;
    return code;
  }
  const std::string& seen() const { return seen_; }

 private:
  const ScratchDir& dir_;
  Pty caller_, sysop_;
  pid_t run_ = -1, watcher_ = -1;
  std::string seen_;
  SysopView view_;
};

std::string WithoutColors(const std::string& bytes) {
  return std::regex_replace(bytes, std::regex("\x1b\\[[0-9;]*m"), "");
}

class ChatEnds : public ::testing::TestWithParam<SysopSide> {};

TEST_P(ChatEnds, AnswerNothingThePromptWaitsAgainAndTheCallersKeyAnswersIt) {
  // The book coin; the keeper's fixed flips bring up its first side, the book.
  const std::pair<std::string, std::string> enter{"e", "Your Choice, "}, book{"b", "Which side"},
      guess_book{"b", "MORE"}, more{" ", "you resolve to visit the hut again"};
  const PromptCase cases[] = {
      {"the approach", {}, "r", "tommorow...."},
      {"the coin menu", {enter}, "t", "the coin of the Thief."},
      {"the side of the coin", {enter, book}, "s", "You have chosen poorly."},
      {"the MORE after the flip", {enter, book, guess_book}, " ", more.second},
      {"the farewell's MORE", {enter, book, guess_book, more}, " ", ""},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    ChatAtAPrompt visit(dir, GetParam());
    ASSERT_TRUE(visit.CallerSees("Your command, "));
    if (GetParam() == SysopSide::kWatcher) visit.Attach();
    ASSERT_TRUE(visit.SysopSees("Kelvarn - Node 1"));
    visit.OnceItWaits();
    for (const auto& [key, brings] : c.keys_before) {
      visit.CallerTypes(key);
      ASSERT_TRUE(visit.CallerSees(brings));
      visit.OnceItWaits();
    }
    const std::string prompt = visit.seen().substr(visit.seen().rfind("\r\n") + 2);
    ASSERT_FALSE(prompt.empty());
    const std::string players = dir.Read("player.dat");

    visit.SysopTypes(kF2);
    ASSERT_TRUE(visit.CallerSees("The SYSOP would like to chat with you."));
    visit.SysopTypes("hello");
    ASSERT_TRUE(visit.CallerSees("hello"));
    visit.SysopTypes("\x1b");  // a lone Escape
    ASSERT_TRUE(visit.CallerSees(kChatClosing));
    std::string after = visit.seen().substr(visit.seen().rfind(kChatClosing) + kChatClosing.size());
    after += visit.OnceItWaits();
    // The prompt again, byte for byte, after no more than the colour it began in.
    ASSERT_TRUE(after.ends_with(prompt)) << ::testing::PrintToString(after);
    EXPECT_TRUE(std::regex_match(after.substr(0, after.size() - prompt.size()),
                                 std::regex("(\x1b\\[[0-9;]*m)*")))
        << ::testing::PrintToString(after);
    EXPECT_EQ(visit.SysopRowBelow("Chat ended.").substr(0, WithoutColors(prompt).size()),
              WithoutColors(prompt))
        << "the sysop's screen shows the prompt again below the chat";
    EXPECT_EQ(dir.Read("player.dat"), players) << "the record as it was";
    EXPECT_FALSE(dir.Exists("KELVARN.DAT")) << "the visit not yet marked";

    visit.CallerTypes(c.answer);
    if (!c.answered.empty()) {
      ASSERT_TRUE(visit.CallerSees(c.answered));
      visit.SysopTypes(kF10);
    }
    EXPECT_EQ(visit.Finish(), 0);
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {5}));
  }
}

INSTANTIATE_TEST_SUITE_P(SysopSides, ChatEnds,
                         ::testing::Values(SysopSide::kConsole, SysopSide::kWatcher),
                         [](const ::testing::TestParamInfo<SysopSide>& info) {
                           return info.param == SysopSide::kConsole ? "Console" : "Watcher";
                         });

}  // namespace
