// The visit flow in-process: a run of the door that records what the module gives it, a
// game directory of sample files, and each way a visit can end, through the module's
// exit handler.
#include "module/visit_flow.h"

#include <gtest/gtest.h>

#include <optional>

#include "hostio/end_module.h"
#include "tests/support/fake_door.h"
#include "tests/support/game_dir.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/scripted_flips.h"

namespace {

// The run as the module sees it, over a recording door.
class FakeRun : public DoorRun {
 public:
  // The number matches the call SetUp writes, the player_record the test expects and the register
  // entry it compares.
  explicit FakeRun(std::string_view keys) : door(keys) { settings.RecordLine = "5"; }
  void WriteText(std::string_view text) override { door.WriteText(text); }
  void WriteLine(std::string_view text) override { door.WriteLine(text); }
  void SetColor(int color) override { door.SetColor(color); }
  void ClearScreen() override { door.ClearScreen(); }
  char ReadKey() override { return door.ReadKey(); }
  void LocalWrite(std::string_view text) override { door.LocalWrite(text); }
  void LocalNewLine() override { door.LocalNewLine(); }
  void LocalSetColor(int color) override { door.LocalSetColor(color); }
  const NodeSettings& Settings() const override { return settings; }
  void SetProgramName(std::string_view) override {}
  void SetStatusColors(int, int) override {}
  void SetLocalAnsi(bool) override {}
  // Assigning the view to a std::string copies the characters, so the name can still be checked
  // after the caller's buffer is gone.
  void SetPlayer(int record_number, std::string_view name) override {
    player_record = record_number;
    player_name = name;
  }
  void SetVisitOutcome(const VisitOutcome& outcome) override { told = outcome; }
  const LocalScreen& LocalScreenModel() const override { return screen; }

  FakeDoor door;
  NodeSettings settings;
  // Starts at a value no row expects, so a run that never calls SetPlayer fails the comparison
  // with 5.
  int player_record = -1;
  std::string player_name;
  // Empty until SetVisitOutcome is called, which keeps "never told" apart from being told kNone,
  // as the last row expects.
  std::optional<VisitOutcome> told;
  LocalScreen screen;
};

class VisitFlowEnds : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    // Node 1 here goes with the "1" the test passes to RunVisit.
    WriteSampleGameDir(dir_.path, 1, RemoteCall("5"));
  }
};

// SetUp runs once for the whole table, so the rows share one directory and each must put the
// register into its own starting state.
TEST_F(VisitFlowEnds, EveryEndOfTheVisitIsToldSavedAndMarked) {
  struct Case {
    const char* name;
    const char* keys;
    bool visited_today;
    int end_code;        // -1: RunVisit returned
    EndKind outcome;     // what the exit handler tells the run
    const char* caller_sees;
  };
  const Case cases[] = {
      {"turned back at the approach", "r\r", false, 0, EndKind::kTurnedBack, "tommorow...."},
      {"turned back inside the hut", "ef\r", false, 0, EndKind::kTurnedBack,
       "tommorow...."},
      {"played to the keeper's farewell", "esx\r\r", false, -1, EndKind::kFinished,
       "visit the hut again tommorow."},
      {"the door is locked the second time", "\r", true, -1, EndKind::kLockedDoor,
       "locked.  Maybe tommorow"},
      {"the run ended at a prompt (keys ran out)", "e", false, 0, EndKind::kNone,
       "Your Choice, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unvisited row needs the register gone, not merely empty. The fourth row leaves player 5
    // marked for today, and without the unlink the fifth would start with that mark. The unlink's
    // relative path relies on the scratch directory being the current one.
    dir_.Write("KELVARN.DAT", c.visited_today ? RegisterBytes(TodayKey(), {5}) : "");
    if (!c.visited_today) ::unlink("KELVARN.DAT");
    FakeRun run(c.keys);
    ScriptedFlips flips({1, 1});
    Visit visit;
    // The lambda holds visit by reference, so whatever RunVisit stored before ending is still
    // there for FinishVisit below, whether it returned (-1) or ended with a code.
    int code = EndCode([&] { RunVisit(run, visit, "1", flips); });
    EXPECT_EQ(code, c.end_code);
    EXPECT_EQ(run.player_record, 5);
    EXPECT_FALSE(run.player_name.empty());
    EXPECT_NE(run.door.caller.find(c.caller_sees), std::string::npos) << run.door.caller;

    FinishVisit(run, visit);
    ASSERT_TRUE(run.told.has_value());
    EXPECT_EQ(run.told->end, c.outcome);
    // The locked-door row began with these same bytes, so there the check also shows that no
    // second entry for 5 was added.
    EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(TodayKey(), {5})) << "marked";
    EXPECT_FALSE(dir_.Exists("player.daX"));
  }
}

}  // namespace
