// The visit journal end to end: kelvarn started as a BBS starts it, with JOURNAL naming a
// datagram socket the test holds as a log daemon would, and each kind of end brought
// about the way it happens in play.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "door/journal.h"
#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/journal_socket.h"
#include "tests/support/process.h"
#include "tests/support/socket_call.h"

namespace {

constexpr int kWaitMs = 10000;

std::string Header(pid_t pid) { return "<14>kelvarn[" + std::to_string(pid) + "]: "; }

std::string StartLine(pid_t pid, int record) {
  return Header(pid) + "start node=1 caller=\"SAMPLE CALLER\" record=" + std::to_string(record) +
         " player=\"" + SamplePlayers()[static_cast<size_t>(record)].name + "\"";
}

std::string EndLine(pid_t pid, std::string_view from_exit, std::string_view caller = "SAMPLE CALLER") {
  return Header(pid) + "end node=1 caller=\"" + std::string(caller) + "\" exit=" +
         std::string(from_exit);
}

// A game directory whose node configuration sends the journal to the test's socket.
class JournalE2e : public ::testing::Test {
 protected:
  JournalE2e() : log_(dir_.File("journal.sock")) {}
  void WriteGame(const DropFileLines& drop, std::vector<std::string> config = {}) {
    config.push_back("JOURNAL " + log_.path);
    WriteSampleGameDir(dir_.path, 1, drop, config);
  }
  // The lines a finished run sent, in order.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines = log_.Waiting();
    return lines;
  }

  ScratchDir dir_;
  JournalSocket log_;
};

// Each way a visit on a socket link can end, through the prompts a caller sees.
TEST_F(JournalE2e, EachKindOfEnd) {
  struct Case {
    const char* id;
    int minutes_left;
    std::function<void(SocketCall&)> play;
    int exit_code;
    std::string how;  // the end line from "how=" on
  };
  auto enter = [](SocketCall& call) {
    ASSERT_TRUE(call.Expect("Your command, "));
    call.Send("e");
    ASSERT_TRUE(call.Expect("Your Choice, "));
  };
  const Case cases[] = {
      {"turned back", 60,
       [](SocketCall& call) {
         ASSERT_TRUE(call.Expect("Your command, "));
         call.Send("r");
         ASSERT_TRUE(call.Expect("tommorow...."));
         call.Send(" ");
       },
       0, "how=\"turned back\""},
      {"left the hut without a coin", 60,
       [&](SocketCall& call) {
         enter(call);
         call.Send("f");
         ASSERT_TRUE(call.Expect("tommorow...."));
         call.Send(" ");
       },
       0, "how=\"turned back\""},
      {"time used up", 0, [](SocketCall&) {}, 0, "how=\"time used up\""},
      {"carrier lost", 60,
       [](SocketCall& call) {
         ASSERT_TRUE(call.Expect("Your command, "));
         call.Close();
       },
       0, "how=\"carrier lost\""},
      {"SIGHUP is a lost carrier", 60,
       [](SocketCall& call) {
         ASSERT_TRUE(call.Expect("Your command, "));
         call.Signal(SIGHUP);
       },
       0, "how=\"carrier lost\""},
      {"output not taken", 60,
       [](SocketCall& call) {
         ASSERT_TRUE(call.Expect("Your command, "));
         call.StopReading();
         call.Send("e");
       },
       0, "how=\"output not taken\""},
      {"SIGTERM", 60,
       [](SocketCall& call) {
         ASSERT_TRUE(call.Expect("Your command, "));
         ASSERT_TRUE(call.Supervised());
         call.Signal(SIGTERM);
       },
       0, "how=\"signal SIGTERM\""},
      {"SIGINT during a coin", 60,
       [&](SocketCall& call) {
         enter(call);
         call.Send("b");
         ASSERT_TRUE(call.Expect("Which side do choose?"));
         call.Signal(SIGINT);
       },
       0, "how=\"signal SIGINT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    JournalSocket log(dir.File("journal.sock"));
    WriteSampleGameDir(dir.path, 1, RemoteCall("2", c.minutes_left), {"JOURNAL " + log.path});
    SocketCall call(dir, SocketKind::kUnix);
    pid_t pid = call.Pid();
    c.play(call);
    EXPECT_EQ(call.Finish(), c.exit_code);
    EXPECT_EQ(log.Waiting(), (std::vector<std::string>{
                                 StartLine(pid, 2), EndLine(pid, "0 " + c.how)}));
  }
}

// INACTIVITY 1: a caller who types nothing at the first prompt is ended a minute on, and
// the journal says so.
TEST_F(JournalE2e, AnIdleCallersEnd) {
  WriteGame(RemoteCall("2"), {"INACTIVITY 1"});
  SpawnOptions fast;
  SetRunClock(fast, kFastMinuteMs);
  SocketCall call(dir_.path, SocketKind::kUnix, fast);
  pid_t pid = call.Pid();
  ASSERT_TRUE(call.Expect("Your command, "));
  ASSERT_TRUE(call.Expect("Are you still there?"));
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{StartLine(pid, 2), EndLine(pid, "0 how=\"idle\"")}));
}

// A visit played to the end names its coin, and its reward when the guess was right: the
// one the caller was told of.
// The keeper's draws fixed: the side (above 50, the second) and the warrior's gain (3
// plus the second draw) are the game's rules, not read back from what the caller saw.
TEST_F(JournalE2e, AFinishedVisitNamesTheCoinAndTheReward) {
  struct Case {
    const char* id;
    const char* guess;
    const char* flips;
    std::string reward;
  } cases[] = {
      {"the sword won", "s", "10 100", " reward=\"Strength +103\""},
      {"the shield won", "t", "80 0", " reward=\"Defense +3\""},
      {"a wrong guess wins nothing", "t", "20 9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    JournalSocket log(dir.File("journal.sock"));
    WriteSampleGameDir(dir.path, 1, RemoteCall("4"), {"JOURNAL " + log.path});
    SpawnOptions o;
    o.env["FIXED_FLIPS"] = c.flips;
    SocketCall call(dir.path, SocketKind::kUnix, o);
    pid_t pid = call.Pid();
    ASSERT_TRUE(call.Expect("Your command, "));
    call.Send("e");
    ASSERT_TRUE(call.Expect("Your Choice, "));
    call.Send("s");
    ASSERT_TRUE(call.Expect("Which side do choose?"));
    call.Send(c.guess);
    ASSERT_TRUE(call.Expect("MORE"));
    call.Send(" ");
    ASSERT_TRUE(call.Expect("tommorow."));
    call.Send(" ");
    EXPECT_EQ(call.Finish(), 0);

    EXPECT_EQ(log.Waiting(),
              (std::vector<std::string>{
                  StartLine(pid, 4),
                  EndLine(pid, "0 how=\"finished\" coin=\"Sword and Shield Coin\"" + c.reward)}));
  }
}

TEST_F(JournalE2e, TheLockedDoor) {
  WriteGame(RemoteCall("3"));
  dir_.Write("KELVARN.DAT", RegisterBytes(FixedDayKey(), {3}));
  SocketCall call(dir_, SocketKind::kUnix);
  pid_t pid = call.Pid();
  ASSERT_TRUE(call.Expect("locked."));
  call.Send(" ");
  EXPECT_EQ(call.Finish(), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{StartLine(pid, 3),
                                               EndLine(pid, "0 how=\"locked door\"")}));
}

TEST_F(JournalE2e, TheSysopsF10) {
  Pty console;
  WriteGame(RemoteCall("1"), {"CONSOLE " + console.slave_path});
  SocketCall call(dir_, SocketKind::kUnix);
  pid_t pid = call.Pid();
  ASSERT_TRUE(call.Expect("Your command, "));
  WriteAll(console.master, kF10);
  ASSERT_TRUE(call.Expect("returning you to the BBS!"));
  EXPECT_EQ(call.Finish(), 0);
  ReadFor(console.master, 100);
  EXPECT_EQ(Lines(), (std::vector<std::string>{StartLine(pid, 1),
                                               EndLine(pid, "0 how=\"sysop F10\"")}));
}

// Runs that end before the visit: an error report, a start-up error after the
// configuration was read, a missing player.dat. Only a loaded player has a start line.
TEST_F(JournalE2e, RunsThatEndBeforeTheVisit) {
  struct Case {
    const char* id;
    std::function<void(const ScratchDir&)> spoil;
    int exit_code;
    std::string end;  // from "exit=" on
    std::string caller;
  } cases[] = {
      {"a read-only player.dat",
       [](const ScratchDir& d) { ::chmod(d.File("player.dat").c_str(), 0444); }, 5,
       "5 how=\"error 5\" text=\"Error 5 opening player.dat (access denied)\"", "SAMPLE CALLER"},
      {"a record beyond the file",
       [](const ScratchDir& d) { d.Write("info.1", DropFileBytes(RemoteCall("40"))); }, 100,
       "100 how=\"error 100\" text=\"Error 100 reading player.dat (disk read error)\"",
       "SAMPLE CALLER"},
      {"no drop file", [](const ScratchDir& d) { ::unlink(d.File("info.1").c_str()); }, 0,
       "0 how=\"start-up error\" text=\"Error in opening \\042INFO.1\\042\"", ""},
      {"a console that is no terminal",
       [](const ScratchDir& d) {
         d.Write("node1.dat", NodeConfigBytes({"JOURNAL " + d.File("journal.sock"),
                                               "CONSOLE " + d.File("player.dat")}));
       },
       0, "0 how=\"start-up error\" text=\"Cannot open {dir}/player.dat: not a terminal\"",
       "SAMPLE CALLER"},
      {"no player.dat", [](const ScratchDir& d) { ::unlink(d.File("player.dat").c_str()); }, 0,
       "0 how=\"missing file\" text=\"player.dat does not exist!\"", "SAMPLE CALLER"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    JournalSocket log(dir.File("journal.sock"));
    WriteSampleGameDir(dir.path, 1, RemoteCall("2"), {"JOURNAL " + log.path});
    c.spoil(dir);
    size_t at = c.end.find("{dir}");
    if (at != std::string::npos) c.end.replace(at, 5, dir.path);
    SocketCall call(dir, SocketKind::kUnix);
    pid_t pid = call.Pid();
    EXPECT_EQ(call.Finish(), c.exit_code);
    EXPECT_EQ(log.Waiting(), (std::vector<std::string>{EndLine(pid, c.end, c.caller)}));
  }
}

// The visit was over when the mark failed (no room for the register to be made): the
// exit code is the error's, and so is how the run ended.
TEST_F(JournalE2e, AnErrorInTheExitHandlersIsHowTheRunEnded) {
  WriteGame(RemoteCall("2"));
  SocketCall call(dir_, SocketKind::kUnix);
  pid_t pid = call.Pid();
  rlimit no_room{0, 0};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &no_room, nullptr), 0);
  ASSERT_TRUE(call.Expect("Your command, "));
  call.Send("r");
  ASSERT_TRUE(call.Expect("tommorow...."));
  call.Send(" ");
  EXPECT_EQ(call.Finish(), 101);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                StartLine(pid, 2),
                EndLine(pid, "101 how=\"error 101\" text=\"Error 101 writing KELVARN.DAT (disk "
                             "write error)\"")}));
}

// Without the keyword, or with a configuration that stops the start-up, nothing is sent.
TEST_F(JournalE2e, NoJournalWithoutTheKeyword) {
  struct Case {
    const char* id;
    std::vector<std::string> config;
    std::string error;  // what standard error says, "" for a visit
  } cases[] = {
      {"no JOURNAL", {}, ""},
      {"JOURNAL OFF after it", {"JOURNAL " + log_.path, "JOURNAL OFF"}, ""},
      {"a faulty line after it", {"JOURNAL " + log_.path, "STATUS maybe"}, "Invalid parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WriteSampleGameDir(dir_.path, 1, RemoteCall("2"), c.config);
    ::unlink(dir_.File("KELVARN.DAT").c_str());  // each a first visit of the day
    SocketCall call(dir_, SocketKind::kUnix);
    if (c.error.empty()) {
      ASSERT_TRUE(call.Expect("Your command, "));
    }
    call.Close();
    EXPECT_EQ(call.Finish(), 0) << call.errors;
    if (c.error.empty()) {
      EXPECT_EQ(call.errors, "");
    } else {
      EXPECT_NE(call.errors.find(c.error), std::string::npos) << call.errors;
    }
    EXPECT_EQ(Lines(), std::vector<std::string>{});
  }
  // The same socket hears a run that names it: the silence above was the runs'.
  WriteSampleGameDir(dir_.path, 1, RemoteCall("2"), {"JOURNAL " + log_.path});
  SocketCall call(dir_, SocketKind::kUnix);
  call.Close();
  EXPECT_EQ(call.Finish(), 0) << call.errors;
  EXPECT_EQ(Lines().size(), 2u) << "the start and the end";
}

// Names as a caller or a player might give them, control bytes and all, written so that
// neither can start a line of its own or put a control on a sysop's terminal.
TEST_F(JournalE2e, NamesAreWrittenSoTheyCannotForgeALine) {
  DropFileLines drop = RemoteCall("0");
  drop.caller_name = "Eve\x1b[2J\x07\"x\" \xe9";
  std::vector<PlayerRecord> records = {
      SampleRecord({"Mal\x1b[31mory\x7f <14>kelvarn[1]: end", 5, 10, 10}, 0)};
  WriteGame(drop);
  dir_.Write("player.dat", PlayerFileBytes(records));
  SocketCall call(dir_, SocketKind::kUnix);
  pid_t pid = call.Pid();
  ASSERT_TRUE(call.Expect("Your command, "));
  call.Close();
  call.Finish();
  const std::string caller = "EVE\\033[2J\\007\\042X\\042 \\351";
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                Header(pid) + "start node=1 caller=\"" + caller +
                    "\" record=0 player=\"Mal\\033[31mory\\177 <14>kelvarn[1]: end\"",
                EndLine(pid, "0 how=\"carrier lost\"", caller)}));
}

// A journal whose daemon is gone, or whose socket is full (a stalled daemon), costs the
// visit nothing: the lines are dropped, the visit is played and saved as ever.
TEST_F(JournalE2e, AJournalThatTakesNothingChangesNothing) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "absent");
    ScratchDir dir;
    JournalSocket log(dir.File("journal.sock"));
    int filler = 0;
    while (full && filler < 100000 && JournalSend(log.path, "filler")) ++filler;
    std::string journal = full ? log.path : dir.File("absent.sock");
    WriteSampleGameDir(dir.path, 1, RemoteCall("2"), {"JOURNAL " + journal});
    SocketCall call(dir, SocketKind::kUnix);
    ASSERT_TRUE(call.Expect("Your command, "));
    call.Send("r");
    ASSERT_TRUE(call.Expect("tommorow...."));
    call.Send(" ");
    EXPECT_EQ(call.Finish(), 0);
    EXPECT_EQ(call.errors, "");
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {2}));
    EXPECT_EQ(log.Waiting(), std::vector<std::string>(static_cast<size_t>(filler), "filler"));
  }
}

}  // namespace
