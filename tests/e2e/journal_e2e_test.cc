// The visit journal end to end: kelvarn started as a BBS starts it, with JOURNAL naming a
// datagram socket the test holds as a log daemon would, and each kind of end brought
// about the way it happens in play.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "door/journal.h"
#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/journal_socket.h"
#include "tests/support/process.h"
#include "tests/support/socket_call.h"

namespace {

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

// What a row's run is given to play with: the caller's socket and, where the row has one,
// the sysop's console.
struct Visit {
  SocketCall& call;
  Pty* console;
};

void EnterTheHut(Visit& v) {
  ASSERT_TRUE(v.call.Expect("Your command, "));
  v.call.Send("e");
  ASSERT_TRUE(v.call.Expect("Your Choice, "));
}

// The sword coin to its end, with the guess given; the keeper's draws are the row's.
std::function<void(Visit&)> FinishWithTheSwordCoin(const char* guess) {
  return [guess](Visit& v) {
    ASSERT_NO_FATAL_FAILURE(EnterTheHut(v));
    v.call.Send("s");
    ASSERT_TRUE(v.call.Expect("Which side do choose?"));
    v.call.Send(guess);
    ASSERT_TRUE(v.call.Expect("MORE"));
    v.call.Send(" ");
    ASSERT_TRUE(v.call.Expect("tommorow."));
    v.call.Send(" ");
  };
}

void TurnBack(Visit& v) {
  ASSERT_TRUE(v.call.Expect("Your command, "));
  v.call.Send("r");
  ASSERT_TRUE(v.call.Expect("tommorow...."));
  v.call.Send(" ");
}

// Every way a run on a socket link ends, each brought about as it happens in play, and
// the two lines (or, for a run that never loaded a player, the one) it leaves in the
// journal. A finished visit names its coin, and its reward when the guess was right: with
// the keeper's draws fixed, the side (above 50, the second) and the warrior's gain (3
// plus the second draw) are the game's rules, not read back from what the caller saw.
TEST_F(JournalE2e, EachWayARunEnds) {
  struct Case {
    const char* id;
    std::string record = "2";
    int minutes_left = 60;
    std::vector<std::string> config = {};  // besides JOURNAL
    std::function<void(const ScratchDir&)> prepare = nullptr;
    const char* flips = nullptr;  // fixed_kelvarn's own when null
    bool fast_clock = false;      // for the idle guard's minute
    bool console = false;         // a sysop's console, named by CONSOLE
    std::function<void(Visit&)> play = nullptr;
    int exit_code = 0;
    std::string end;       // the end line from "exit=" on, {dir} for the game directory
    bool started = true;   // a start line first: a player was loaded
    std::string caller = "SAMPLE CALLER";  // as the end line names the caller
  };
  const Case cases[] = {
      {.id = "turned back", .play = TurnBack, .end = "0 how=\"turned back\""},
      {.id = "left the hut without a coin",
       .play = [](Visit& v) {
         ASSERT_NO_FATAL_FAILURE(EnterTheHut(v));
         v.call.Send("f");
         ASSERT_TRUE(v.call.Expect("tommorow...."));
         v.call.Send(" ");
       },
       .end = "0 how=\"turned back\""},
      {.id = "time used up", .minutes_left = 0, .end = "0 how=\"time used up\""},
      {.id = "carrier lost",
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         v.call.Close();
       },
       .end = "0 how=\"carrier lost\""},
      {.id = "SIGHUP is a lost carrier",
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         v.call.Signal(SIGHUP);
       },
       .end = "0 how=\"carrier lost\""},
      {.id = "output not taken",
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         v.call.StopReading();
         v.call.Send("e");
       },
       .end = "0 how=\"output not taken\""},
      {.id = "SIGTERM",
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         ASSERT_TRUE(v.call.Supervised());
         v.call.Signal(SIGTERM);
       },
       .end = "0 how=\"signal SIGTERM\""},
      {.id = "SIGINT during a coin",
       .play = [](Visit& v) {
         ASSERT_NO_FATAL_FAILURE(EnterTheHut(v));
         v.call.Send("b");
         ASSERT_TRUE(v.call.Expect("Which side do choose?"));
         v.call.Signal(SIGINT);
       },
       .end = "0 how=\"signal SIGINT\""},
      // INACTIVITY 1: a caller who types nothing at the first prompt is ended a minute on.
      {.id = "an idle caller",
       .config = {"INACTIVITY 1"},
       .fast_clock = true,
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         ASSERT_TRUE(v.call.Expect("Are you still there?"));
       },
       .end = "0 how=\"idle\""},
      {.id = "the sword won",
       .record = "4",
       .flips = "10 100",
       .play = FinishWithTheSwordCoin("s"),
       .end = "0 how=\"finished\" coin=\"Sword and Shield Coin\" reward=\"Strength +103\""},
      {.id = "the shield won",
       .record = "4",
       .flips = "80 0",
       .play = FinishWithTheSwordCoin("t"),
       .end = "0 how=\"finished\" coin=\"Sword and Shield Coin\" reward=\"Defense +3\""},
      {.id = "a wrong guess wins nothing",
       .record = "4",
       .flips = "20 9",
       .play = FinishWithTheSwordCoin("t"),
       .end = "0 how=\"finished\" coin=\"Sword and Shield Coin\""},
      {.id = "the locked door",
       .record = "3",
       .prepare = [](const ScratchDir& d) {
         d.Write("KELVARN.DAT", RegisterBytes(FixedDayKey(), {3}));
       },
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("locked."));
         v.call.Send(" ");
       },
       .end = "0 how=\"locked door\""},
      {.id = "the sysop's F10",
       .record = "1",
       .console = true,
       .play = [](Visit& v) {
         ASSERT_TRUE(v.call.Expect("Your command, "));
         WriteAll(v.console->master, kF10);
         ASSERT_TRUE(v.call.Expect("returning you to the BBS!"));
       },
       .end = "0 how=\"sysop F10\""},
      // The visit was over when the mark failed (no room for the register to be made):
      // the exit code is the error's, and so is how the run ended.
      {.id = "an error in the exit handlers",
       .play = [](Visit& v) {
         rlimit no_room{0, 0};
         ASSERT_EQ(::prlimit(v.call.Pid(), RLIMIT_FSIZE, &no_room, nullptr), 0);
         TurnBack(v);
       },
       .exit_code = 101,
       .end = "101 how=\"error 101\" text=\"Error 101 writing KELVARN.DAT (disk write error)\""},
      // Runs that end before the visit: an error report, a start-up error after the
      // configuration was read, a missing player.dat. Only a loaded player has a start line.
      {.id = "a read-only player.dat",
       .prepare = [](const ScratchDir& d) { ::chmod(d.File("player.dat").c_str(), 0444); },
       .exit_code = 5,
       .end = "5 how=\"error 5\" text=\"Error 5 opening player.dat (access denied)\"",
       .started = false},
      {.id = "a record beyond the file",
       .prepare = [](const ScratchDir& d) {
         d.Write("info.1", DropFileBytes(RemoteCall("40")));
       },
       .exit_code = 100,
       .end = "100 how=\"error 100\" text=\"Error 100 reading player.dat (disk read error)\"",
       .started = false},
      {.id = "no drop file",
       .prepare = [](const ScratchDir& d) { ::unlink(d.File("info.1").c_str()); },
       .end = "0 how=\"start-up error\" text=\"Error in opening \\042INFO.1\\042\"",
       .started = false,
       .caller = ""},
      {.id = "a console that is no terminal",
       .config = {"CONSOLE {dir}/player.dat"},
       .end = "0 how=\"start-up error\" text=\"Cannot open {dir}/player.dat: not a terminal\"",
       .started = false},
      {.id = "no player.dat",
       .prepare = [](const ScratchDir& d) { ::unlink(d.File("player.dat").c_str()); },
       .end = "0 how=\"missing file\" text=\"player.dat does not exist!\"",
       .started = false},
  };
  auto in_dir = [](std::string text, const ScratchDir& dir) {
    size_t at = text.find("{dir}");
    if (at != std::string::npos) text.replace(at, 5, dir.path);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    JournalSocket log(dir.File("journal.sock"));
    std::optional<Pty> console;
    std::vector<std::string> config = {"JOURNAL " + log.path};
    for (const std::string& line : c.config) config.push_back(in_dir(line, dir));
    if (c.console) {
      console.emplace();
      config.push_back("CONSOLE " + console->slave_path);
    }
    WriteSampleGameDir(dir.path, 1, RemoteCall(c.record, c.minutes_left), config);
    if (c.prepare) c.prepare(dir);
    SpawnOptions o;
    if (c.flips) o.env["FIXED_FLIPS"] = c.flips;
    if (c.fast_clock) SetRunClock(o, kFastMinuteMs);
    SocketCall call(dir.path, SocketKind::kUnix, o);
    pid_t pid = call.Pid();
    Visit visit{call, console ? &*console : nullptr};
    if (c.play) c.play(visit);
    EXPECT_EQ(call.Finish(), c.exit_code);
    if (console) ReadFor(console->master, 100);
    std::vector<std::string> expected;
    if (c.started) expected.push_back(StartLine(pid, std::stoi(c.record)));
    expected.push_back(EndLine(pid, in_dir(c.end, dir), c.caller));
    EXPECT_EQ(log.Waiting(), expected);
  }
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
