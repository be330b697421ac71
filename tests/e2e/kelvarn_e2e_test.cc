// kelvarn run the way the host game runs it: in a game directory, with the node number,
// the caller on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "hostio/player_record.h"
#include "tests/support/fixed_run.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/pty_call.h"
#include "tests/support/terminal_modes.h"

namespace {

constexpr int kWaitMs = 10000;

class KelvarnVisit : public ::testing::Test {
 protected:
  void SetUp() override { SetUpGame("2"); }
  void SetUpGame(std::string record, std::vector<std::string> config = {}, int minutes = 60) {
    WriteSampleGameDir(dir_.path, 1, RemoteCall(std::move(record), minutes), config);
    players_before_ = dir_.Read("player.dat");
  }

  ScratchDir dir_;
  std::string players_before_;
};

// The keeper's draws for a visit that guesses the dragon and wins it: 90 is above 50,
// so the second side, the dragon, comes up (one point of death knight skill).
const char* const kDragonComesUp = "90";

SpawnOptions WithFlips(const char* flips) {
  SpawnOptions o;
  o.env["FIXED_FLIPS"] = flips;
  return o;
}

// Each coin and guess with the keeper's draws fixed, and the outcome the game's rules give
// for them: a draw above 50 shows the second side; the warrior's coin gains 3 plus its
// second draw (below the player's power, 40 for record 2), the others 1.
TEST_F(KelvarnVisit, FirstVisitWithEachCoin) {
  struct Case {
    const char* id;
    std::string menu_key;
    std::string guess_key;
    const char* flips;
    std::string word;       // the side that came up
    bool paid;
    RecordField field;
    int gain;
  } cases[] = {
      {"sword guessed, sword up", "\r", "\r", "10 20", "SWORD!", true, RecordField::Strength, 23},
      {"shield guessed, shield up", "s", "T", "90 7", "SHIELD!", true, RecordField::Defense, 10},
      {"shield guessed, sword up", "s", "t", "50 39", "SWORD!", false, RecordField::Strength, 0},
      {"knight guessed, knight up", "K", "\r", "30", "KNIGHT!", true, RecordField::DeathKnightUses, 1},
      {"dragon guessed, dragon up", "k", "D", "51", "DRAGON!", true, RecordField::DeathKnightSkill, 1},
      {"book guessed, staff up", "B", "x", "60", "STAFF!", false, RecordField::MysticalSkill, 0},
      {"staff guessed, staff up", "b", "s", "99", "STAFF!", true, RecordField::MysticalSkill, 1},
      {"knife guessed, knife up", "T", "k", "0", "KNIFE!", true, RecordField::ThievingUses, 1},
      {"gem guessed, gem up", "t", "G", "75", "GEM!", true, RecordField::ThievingSkill, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("2"));
    std::string before = dir.Read("player.dat");
    PtyCall call(dir, {"1"}, {}, WithFlips(c.flips));
    ASSERT_TRUE(call.Expect("Your command, "));
    call.Send("e");
    ASSERT_TRUE(call.Expect("] "));
    ASSERT_TRUE(call.Expect("Your Choice, "));
    call.Send(c.menu_key);
    ASSERT_TRUE(call.Expect("Which side do choose?"));
    ASSERT_TRUE(call.Expect("] "));
    call.Send(c.guess_key);
    ASSERT_TRUE(call.Expect("MORE"));
    call.Send(" ");
    ASSERT_TRUE(call.Expect("tommorow."));
    ASSERT_TRUE(call.Expect("MORE"));
    call.Send(" ");
    EXPECT_EQ(call.Finish(), 0);

    EXPECT_NE(call.seen.find("Flipping .... " + c.word), std::string::npos);
    PlayerRecord expected = RecordIn(before, 2);
    if (c.paid) {
      RaiseField(expected, c.field, c.gain);
      EXPECT_NE(call.seen.find("You feel a tingling sensation"), std::string::npos);
      if (c.gain > 1) {
        EXPECT_NE(call.seen.find("YOU GAIN \x1b[1;32m" + std::to_string(c.gain) + " "),
                  std::string::npos);
      }
    } else {
      EXPECT_NE(call.seen.find("You have chosen poorly."), std::string::npos);
    }
    std::string after = dir.Read("player.dat");
    std::string expected_file = WithRecord(before, 2, expected);
    EXPECT_EQ(after, expected_file);
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {2}));
    EXPECT_TRUE(call.TerminalRestored());
  }
}

TEST_F(KelvarnVisit, SecondVisitTheSameDayFindsTheDoorLocked) {
  dir_.Write("KELVARN.DAT", RegisterBytes(FixedDayKey(), {0, 2, 5}));
  PtyCall call(dir_);
  ASSERT_TRUE(call.Expect("locked.  Maybe tommorow it will be open again...."));
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send("\r");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(call.seen.find("Your command"), std::string::npos);
  EXPECT_NE(call.seen.find("\x1b[2J\x1b[32mAs you approach the door of the hut, you realize that it is\r\n"
                           "locked.  Maybe tommorow it will be open again....\r\n"),
            std::string::npos);
  EXPECT_EQ(dir_.Read("player.dat"), players_before_);
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {0, 2, 5}));
  EXPECT_TRUE(NoLocksIn(dir_));
}

TEST_F(KelvarnVisit, YesterdaysRegisterLetsEveryoneIn) {
  dir_.Write("KELVARN.DAT", RegisterBytes(FixedDayKey(-1), {1, 2}));
  PtyCall call(dir_);
  ASSERT_TRUE(call.Expect("Your command, "));
  call.Send("r");
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send("\r");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {2}));
  EXPECT_EQ(dir_.Read("player.dat"), players_before_);
}

// Every way a visit can end after the player was loaded: the record keeps what was won
// and the visit is marked.
TEST_F(KelvarnVisit, EveryEndSavesAndMarks) {
  enum class How { kTurnBack, kLeaveHut, kHangUp, kSighup, kSigterm, kSigint };
  struct Case {
    const char* id;
    How how;
    bool after_reward;
  } cases[] = {
      {"turn back", How::kTurnBack, false},
      {"leave the hut", How::kLeaveHut, false},
      {"hang-up at the approach", How::kHangUp, false},
      {"hang-up at the last MORE", How::kHangUp, true},
      {"SIGHUP at the last MORE", How::kSighup, true},
      {"SIGTERM at the last MORE", How::kSigterm, true},
      {"SIGINT at the approach", How::kSigint, false},
      {"SIGINT at the last MORE", How::kSigint, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("4"));
    std::string before = dir.Read("player.dat");
    PtyCall call(dir, {"1"}, {}, WithFlips(kDragonComesUp));
    ASSERT_TRUE(call.Expect("Your command, ")) << c.id;
    ASSERT_TRUE(call.Expect("] "));
    if (c.how == How::kTurnBack) {
      call.Send("R");
      ASSERT_TRUE(call.Expect("MORE"));
      call.Send("\r");
    } else if (c.how == How::kLeaveHut) {
      call.Send("e");
      ASSERT_TRUE(call.Expect("Your Choice, "));
      call.Send("f");
      ASSERT_TRUE(call.Expect("tommorow...."));
      ASSERT_TRUE(call.Expect("MORE"));
      call.Send("\r");
    } else {
      if (c.after_reward) {
        call.Send("e");
        ASSERT_TRUE(call.Expect("Your Choice, "));
        call.Send("k");
        ASSERT_TRUE(call.Expect("Which side do choose?"));
        ASSERT_TRUE(call.Expect("] "));
        call.Send("d");
        ASSERT_TRUE(call.Expect("MORE"));
        call.Send(" ");
        ASSERT_TRUE(call.Expect("tommorow."));
        ASSERT_TRUE(call.Expect("MORE"));
      }
      switch (c.how) {
        case How::kHangUp: call.HangUp(); break;
        case How::kSighup: call.Signal(SIGHUP); break;
        case How::kSigterm: call.Signal(SIGTERM); break;
        case How::kSigint: call.Signal(SIGINT); break;
        default: break;
      }
    }
    EXPECT_EQ(call.Finish(), 0) << c.id;
    PlayerRecord expected = RecordIn(before, 4);
    if (c.after_reward) RaiseField(expected, RecordField::DeathKnightSkill, 1);
    std::string expected_file = WithRecord(before, 4, expected);
    EXPECT_EQ(dir.Read("player.dat"), expected_file) << c.id;
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {4})) << c.id;
    EXPECT_TRUE(NoLocksIn(dir)) << c.id;
  }
}

// The player guesses at the dragon coin and waits at the last MORE, with whatever the
// flip gave still only in memory.
bool PlayToTheLastMore(PtyCall& call) {
  return call.Expect("Your command, ") && call.Expect("] ") && (call.Send("e"), true) &&
         call.Expect("Your Choice, ") && (call.Send("k"), true) &&
         call.Expect("Which side do choose?") && call.Expect("] ") && (call.Send("d"), true) &&
         call.Expect("MORE") && (call.Send(" "), true) && call.Expect("tommorow.") &&
         call.Expect("MORE");
}

// Every signal a run can meet at a prompt. The ending ones (SIGHUP as a lost carrier)
// end the visit in order: exit 0, the record saved with the reward, the visit marked.
// The ignored ones change nothing: the visit goes on to its end. A fault saves nothing,
// but the caller's terminal is put back and the run dies by the signal.
TEST_F(KelvarnVisit, EverySignalAtAPrompt) {
  enum class Kind { kEnds, kIgnored, kFault };
  struct Case {
    std::string id;
    int signal_number;
    Kind kind;
  };
  std::vector<Case> cases = {
      {"SIGHUP", SIGHUP, Kind::kEnds},       {"SIGINT", SIGINT, Kind::kEnds},
      {"SIGTERM", SIGTERM, Kind::kEnds},     {"SIGQUIT", SIGQUIT, Kind::kEnds},
      {"SIGUSR1", SIGUSR1, Kind::kEnds},     {"SIGUSR2", SIGUSR2, Kind::kEnds},
      {"SIGALRM", SIGALRM, Kind::kEnds},     {"SIGVTALRM", SIGVTALRM, Kind::kEnds},
      {"SIGPROF", SIGPROF, Kind::kEnds},     {"SIGPWR", SIGPWR, Kind::kEnds},
      {"SIGXCPU", SIGXCPU, Kind::kEnds},     {"SIGSTKFLT", SIGSTKFLT, Kind::kEnds},
      {"SIGRTMIN", SIGRTMIN, Kind::kEnds},   {"SIGRTMIN+5", SIGRTMIN + 5, Kind::kEnds},
      {"SIGRTMAX", SIGRTMAX, Kind::kEnds},
      {"SIGIO", SIGIO, Kind::kIgnored},      {"SIGPIPE", SIGPIPE, Kind::kIgnored},
      {"SIGXFSZ", SIGXFSZ, Kind::kIgnored},
      {"SIGSEGV", SIGSEGV, Kind::kFault},    {"SIGBUS", SIGBUS, Kind::kFault},
      {"SIGILL", SIGILL, Kind::kFault},      {"SIGFPE", SIGFPE, Kind::kFault},
      {"SIGTRAP", SIGTRAP, Kind::kFault},    {"SIGSYS", SIGSYS, Kind::kFault},
      {"SIGABRT", SIGABRT, Kind::kFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("4"));
    std::string before = dir.Read("player.dat");
    PtyCall call(dir, {"1"}, {{RLIMIT_CORE, 0}}, WithFlips(kDragonComesUp));
    ASSERT_TRUE(PlayToTheLastMore(call));
    call.Signal(c.signal_number);
    if (c.kind == Kind::kIgnored) call.Send("\r");
    int code = call.Finish();
    EXPECT_TRUE(call.TerminalRestored());
    EXPECT_TRUE(call.FlagsRestored());
    EXPECT_TRUE(NoLocksIn(dir));
    if (c.kind == Kind::kFault) {
      EXPECT_EQ(code, 128 + c.signal_number);
      EXPECT_TRUE(dir.Read("player.dat") == before) << "nothing is saved from a damaged run";
      EXPECT_FALSE(dir.Exists("KELVARN.DAT"));
      continue;
    }
    EXPECT_EQ(code, 0);
    PlayerRecord won = RecordIn(before, 4);
    RaiseField(won, RecordField::DeathKnightSkill, 1);
    std::string expected = WithRecord(before, 4, won);
    EXPECT_TRUE(dir.Read("player.dat") == expected) << "the record with the reward the caller won";
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {4}));
  }
}

// An 8 MiB caller name, in a run allowed only 4 MiB more address space than a visit
// with a short name takes: the drop file is read in pieces, so the visit runs as any
// other and nothing is reported.
TEST_F(KelvarnVisit, AHugeCallerNameUnderALowAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address-space limit";
#endif
  rlim_t peak = 0;
  {
    PtyCall call(dir_);
    ASSERT_TRUE(call.Expect("Your command, "));
    peak = AddressSpacePeak(call.pid());
    call.Send("r");
    ASSERT_TRUE(call.Expect("MORE"));
    call.Send("\r");
    ASSERT_EQ(call.Finish(), 0);
  }
  ASSERT_GT(peak, 0u);
  ScratchDir dir;
  DropFileLines drop = RemoteCall("2");
  drop.caller_name = std::string(8 << 20, 'n');
  WriteSampleGameDir(dir.path, 1, drop);
  PtyCall call(dir, {"1"}, {{RLIMIT_AS, peak + (4 << 20)}});
  ASSERT_TRUE(call.Expect("Your command, "));
  call.Send("r");
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send("\r");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(call.errors, "");
  EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {2}));
}

TEST_F(KelvarnVisit, TimeUsedUpEndsAtTheFirstWait) {
  SetUpGame("3", {}, 0);
  PtyCall call(dir_);
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_NE(call.seen.find("Your command, Grimwald : ["), std::string::npos);
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
  EXPECT_EQ(dir_.Read("player.dat"), players_before_);
}

// A terminal that answers the RIP probe late, over a slow link: the answer is taken off
// the input, so its "R" answers no prompt. An "R" the caller types is a key all the same.
TEST_F(KelvarnVisit, ALateAnswerToTheRipProbeIsNoKeys) {
  struct Case {
    const char* id;
    int after_ms;     // after the probe reached the caller
    int byte_gap_ms;  // 0: the answer in one piece
    std::string sent;
    bool played;      // the prompt took a key
  } cases[] = {
      {"whole, 0.7 s late", 700, 0, "RIPSCRIP015400", false},
      {"whole, 1.5 s late", 1500, 0, "RIPSCRIP015400", false},
      {"a byte every 100 ms", 700, 100, "RIPSCRIP015400", false},
      {"an R typed is a key", 700, 0, "R", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    DropFileLines drop = RemoteCall("2");
    drop.display_mode = 1;
    WriteSampleGameDir(dir.path, 1, drop);
    PtyCall call(dir);
    ASSERT_TRUE(call.Expect("\x1b[!"));
    ::usleep(static_cast<useconds_t>(c.after_ms) * 1000);
    for (char b : c.sent) {
      call.Send(std::string(1, b));
      if (c.byte_gap_ms > 0) ::usleep(static_cast<useconds_t>(c.byte_gap_ms) * 1000);
    }
    ASSERT_TRUE(call.Expect("Your command, "));
    ASSERT_TRUE(call.Expect("] "));
    size_t prompt_end = call.seen.size();
    call.seen += ReadFor(call.master(), 600);  // longer than any hold
    EXPECT_EQ(call.seen.size() > prompt_end, c.played) << call.seen.substr(prompt_end);
    if (!c.played) {
      call.Send("e");
      ASSERT_TRUE(call.Expect("Your Choice, ")) << "the prompt still waits for its key";
    }
    call.HangUp();
    EXPECT_EQ(call.Finish(), 0);
  }
}

// INACTIVITY 1: an idle prompt is warned half a minute on, and the first key after the
// warning answers nothing: the prompt comes back and the next key answers it. A minute
// without a key ends the visit as time used up would, with a line that says why, the
// reward saved and the visit marked. The run's minute lasts 10 s here, so the keys
// typed at once beat the warning by seconds.
TEST_F(KelvarnVisit, AnIdleCallerIsWarnedThenEndedAfterAMinute) {
  SetUpGame("4", {"INACTIVITY 1"});
  const std::string warning = "Are you still there? Press a key within a minute, or the game ends.";
  const std::string why = "You typed nothing for 1 minute; the game is over for today.";
  SpawnOptions slow = WithFlips(kDragonComesUp);
  SetRunClock(slow, 10000);
  PtyCall call(dir_, {"1"}, {}, slow);
  ASSERT_TRUE(call.Expect("Your command, "));
  ASSERT_TRUE(call.Expect(warning));
  call.Send(" ");  // would enter the hut, if it answered the prompt
  ASSERT_TRUE(call.Expect("Your command, ")) << "the prompt written again";
  EXPECT_EQ(call.seen.find("Inside the Hut"), std::string::npos);
  EXPECT_EQ(call.seen.find("Which coin"), std::string::npos);
  call.Send("e");
  ASSERT_TRUE(call.Expect("Your Choice, "));
  call.Send("k");
  ASSERT_TRUE(call.Expect("Which side do choose?"));
  ASSERT_TRUE(call.Expect("] "));
  call.Send("d");
  ASSERT_TRUE(call.Expect("MORE"));
  call.Send(" ");
  ASSERT_TRUE(call.Expect("tommorow."));
  ASSERT_TRUE(call.Expect("MORE"));
  // The caller types nothing more: warned, then ended.
  EXPECT_EQ(call.Finish(kWaitMs * 3), 0);
  // After the last MORE: the warning on a line of its own in a colour of its own, the
  // colour put back, the line that says why the same way, then time used up's line end.
  std::string tail = call.seen.substr(call.seen.rfind("MORE"));
  EXPECT_EQ(tail, "MORE\x1b[1;32m>\r\n\x1b[37m" + warning + "\r\n\x1b[32m\x1b[37m" + why +
                      "\r\n\x1b[32m\r\n")
      << ::testing::PrintToString(tail);
  PlayerRecord expected = RecordIn(players_before_, 4);
  RaiseField(expected, RecordField::DeathKnightSkill, 1);
  EXPECT_EQ(dir_.Read("player.dat"), WithRecord(players_before_, 4, expected));
  EXPECT_EQ(dir_.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {4}));
  EXPECT_TRUE(call.TerminalRestored());
  EXPECT_TRUE(NoLocksIn(dir_));
}

// Every run that stops before the visit: what it says and its exit code, and nothing of
// the game touched: player.dat as it was, no register, no lock, no prompt.
TEST_F(KelvarnVisit, RunsThatStopBeforeTheVisit) {
  struct Case {
    std::string id;
    std::vector<std::string> args;
    std::string record;                             // the drop file's first line
    std::function<void(const ScratchDir&)> setup;   // after the sample is written
    int code;
    std::string said;       // on standard error: all of it, or with in_said, a part
    bool in_said;
    std::string error_log;  // "": none written
  };
  std::vector<Case> cases = {
      {"no node number", {}, "2", nullptr, 0, "Kelvarn 1.0\n\nKelvarn must be run through LORD!!",
       false, ""},
      {"a node without a drop file", {"7"}, "2",
       [](const ScratchDir& d) { d.Write("node7.dat", NodeConfigBytes()); }, 0,
       "\a\aERROR: Error in opening \"INFO.7\"\n\a\a", false, ""},
      {"no player.dat", {"1"}, "2",
       [](const ScratchDir& d) { ASSERT_EQ(::unlink(d.File("player.dat").c_str()), 0); }, 0, "",
       false, "player.dat Did Not Exist!\r\n"},
      {"a read-only player.dat", {"1"}, "2",
       [](const ScratchDir& d) { ASSERT_EQ(::chmod(d.File("player.dat").c_str(), 0444), 0); }, 5,
       "Error 5 opening player.dat (access denied)", true, ""},
      {"a record past the end", {"1"}, "99", nullptr, 100, "Error 100", true, ""},
  };
  for (const char* record : {"-1", "word", "7 ", "40000"}) {
    cases.push_back({std::string("record number \"") + record + "\"", {"1"}, record, nullptr,
                     106, "Error 106", true, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::chmod(dir_.File("player.dat").c_str(), 0644);
    ::unlink(dir_.File("error.log").c_str());
    SetUpGame(c.record);
    if (c.setup) c.setup(dir_);
    const bool had_players = dir_.Exists("player.dat");
    const std::string players = dir_.Read("player.dat");
    PtyCall call(dir_, c.args);
    EXPECT_EQ(call.Finish(), c.code);
    if (c.in_said) {
      EXPECT_NE(call.errors.find(c.said), std::string::npos) << call.errors;
    } else {
      EXPECT_EQ(call.errors, c.said);
    }
    EXPECT_EQ(dir_.Read("error.log"), c.error_log);
    EXPECT_EQ(call.seen.find("Your command, "), std::string::npos) << call.seen;
    EXPECT_EQ(dir_.Exists("player.dat"), had_players);
    EXPECT_EQ(dir_.Read("player.dat"), players);
    EXPECT_FALSE(dir_.Exists("KELVARN.DAT"));
    EXPECT_TRUE(NoLocksIn(dir_));
  }
}

}  // namespace
