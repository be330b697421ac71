// A visit watched with kelvarn-watch from start to end: the node argument and the /N
// number each doing their own part, and the one line the watcher says for each way a
// visit ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixed_run.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/journal_socket.h"
#include "tests/support/process.h"
#include "tests/support/pty_call.h"
#include "tests/support/sysop_view.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr char kDetach = 0x1d;  // Ctrl-]

// A remote call with no console of its own, and a sysop's terminal for kelvarn-watch.
class WatchedVisit {
 public:
  WatchedVisit(const ScratchDir& dir, std::vector<std::string> args, SpawnOptions o = {},
               const std::string& program = "")
      : dir_(dir), call_(dir, std::move(args), {}, std::move(o), program) {}
  ~WatchedVisit() {
    if (watcher_ > 0) WaitForExit(watcher_, 1);
  }
  bool CallerSees(std::string_view text) { return call_.Expect(text); }
  void CallerTypes(std::string_view keys) { call_.Send(keys); }
  void CallerHangsUp() { call_.HangUp(); }
  void Signal(int sig) { call_.Signal(sig); }

  // kelvarn-watch `node` on the sysop's terminal; Attach waits until its status row shows
  // `status`.
  void StartWatcher(const std::string& node) {
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = {node};
    o.stdin_fd = o.stdout_fd = o.controlling_tty = sysop_.slave;
    o.env = {{"LC_ALL", "C"}};
    watcher_ = Spawn(BuiltProgram("kelvarn-watch"), o);
  }
  bool Attach(const std::string& node, std::string_view status) {
    StartWatcher(node);
    bool ok = view_.WaitFor(sysop_.master, status, kWaitMs);
    EXPECT_TRUE(ok) << "the watcher's status row never showed " << status << "; it shows "
                    << view_.StatusRow();
    return ok;
  }
  void SysopTypes(std::string_view keys) { WriteAll(sysop_.master, keys); }
  void SignalWatcher(int sig) { ::kill(watcher_, sig); }
  // The watcher's exit code and what it wrote, read after it ended.
  int WatcherEnds(std::string* said) {
    int code = WaitForExit(watcher_, kWaitMs);
    watcher_ = -1;
    *said = ReadFor(sysop_.master, 200, 3000);
    return code;
  }
  int RunEnds() { return call_.Finish(); }

 private:
  const ScratchDir& dir_;
  PtyCall call_;
  Pty sysop_;
  pid_t watcher_ = -1;
  SysopView view_;
};

// A short run of kelvarn-watch off any terminal in dir: its exit code and standard output.
int ListNodes(const ScratchDir& dir, std::vector<std::string> args, std::string* out) {
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = std::move(args);
  ProgramOutput got = RunToEnd(BuiltProgram("kelvarn-watch"), o, kWaitMs);
  *out = got.out + got.err;
  return got.exit_code;
}

// "kelvarn 2 /N5": node 2's files and watch name, node 5 on the status row. Every other
// test runs node 1, which is also /N's default, so a mix-up would show nowhere else.
TEST(NodeNumber, TheArgumentNamesTheFilesAndTheSwitchTheStatusRow) {
  ScratchDir dir;
  JournalSocket log(dir.File("journal.sock"));
  DropFileLines drop = RemoteCall("3");
  drop.caller_name = "Node Two Caller";
  WriteSampleGameDir(dir.path, 2, drop, {"JOURNAL " + log.path});  // node2.dat, info.2
  ASSERT_FALSE(dir.Exists("node1.dat"));
  ASSERT_FALSE(dir.Exists("info.1"));
  WatchedVisit visit(dir, {"2", "/N5"});
  ASSERT_TRUE(visit.CallerSees("Your command, "));

  std::string listed;
  EXPECT_EQ(ListNodes(dir, {}, &listed), 0);
  EXPECT_NE(listed.find("\n2 "), std::string::npos) << listed;
  EXPECT_NE(listed.find("NODE TWO CALLER"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("\n5 "), std::string::npos) << listed;
  EXPECT_NE(ListNodes(dir, {"5"}, &listed), 0) << "no run listens as node 5: " << listed;

  ASSERT_TRUE(visit.Attach("2", "Kelvarn - Node 5"));
  visit.SysopTypes(std::string(1, kDetach));
  std::string said;
  EXPECT_EQ(visit.WatcherEnds(&said), 0);
  EXPECT_NE(said.find("Detached from node 2"), std::string::npos) << said;

  visit.CallerTypes("r");
  ASSERT_TRUE(visit.CallerSees("MORE"));
  visit.CallerTypes("\r");
  EXPECT_EQ(visit.RunEnds(), 0);
  std::vector<std::string> lines = log.Waiting();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("start node=2 caller=\"NODE TWO CALLER\" record=3"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("end node=2 "), std::string::npos) << lines[1];
  EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {3}));
}

// Ctrl-], SIGHUP (its window closed) and an ending signal each detach the watcher with
// exit 0; the visit goes on without it.
TEST(WatchedEnds, TheWatcherDetachesAndTheVisitGoesOn) {
  struct Case {
    const char* id;
    std::function<void(WatchedVisit&)> detach;
  } cases[] = {
      {"Ctrl-]", [](WatchedVisit& v) { v.SysopTypes(std::string(1, kDetach)); }},
      {"SIGHUP", [](WatchedVisit& v) { v.SignalWatcher(SIGHUP); }},
      {"SIGTERM", [](WatchedVisit& v) { v.SignalWatcher(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("2"));
    WatchedVisit visit(dir, {"1"});
    ASSERT_TRUE(visit.CallerSees("Your command, "));
    ASSERT_TRUE(visit.Attach("1", "Kelvarn - Node 1"));
    c.detach(visit);
    std::string said;
    EXPECT_EQ(visit.WatcherEnds(&said), 0);
    EXPECT_NE(said.find("Detached from node 1; the visit goes on without a console.\r\n"),
              std::string::npos)
        << ::testing::PrintToString(said);
    visit.CallerTypes("r");
    ASSERT_TRUE(visit.CallerSees("MORE")) << "the visit went on";
    visit.CallerTypes("\r");
    EXPECT_EQ(visit.RunEnds(), 0);
  }
}

// However the visit ends, the watcher says how in one line and exits 0.
TEST(WatchedEnds, TheWatcherSaysHowEachVisitEnded) {
  struct Case {
    const char* id;
    int minutes_left;
    std::vector<std::string> config;
    int minute_ms;  // the run's clock: 0 stands still
    std::function<void(WatchedVisit&)> end;
    std::string said;
  } cases[] = {
      {"played to its end", 60, {}, 0,
       [](WatchedVisit& v) {
         v.CallerTypes("r");
         ASSERT_TRUE(v.CallerSees("MORE"));
         v.CallerTypes("\r");
       },
       "Node 1: The visit ended."},
      {"carrier lost", 60, {}, 0, [](WatchedVisit& v) { v.CallerHangsUp(); },
       "Node 1: Carrier dropped."},
      {"the sysop's F10", 60, {}, 0, [](WatchedVisit& v) { v.SysopTypes(kF10); },
       "Node 1: The sysop ended the game."},
      {"a signal", 60, {}, 0, [](WatchedVisit& v) { v.Signal(SIGTERM); },
       "Node 1: The run was stopped by a signal."},
      // A minute of the run's clock lasts five seconds: time enough to attach first.
      {"time used up", 1, {}, 5000, [](WatchedVisit&) {}, "Node 1: The caller's time ran out."},
      {"idle", 60, {"INACTIVITY 1"}, 5000, [](WatchedVisit&) {},
       "Node 1: The caller typed nothing for too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("2", c.minutes_left), c.config);
    SpawnOptions o;
    if (c.minute_ms > 0) SetRunClock(o, c.minute_ms);
    WatchedVisit visit(dir, {"1"}, o);
    ASSERT_TRUE(visit.CallerSees("Your command, "));
    ASSERT_TRUE(visit.Attach("1", "Kelvarn - Node 1"));
    c.end(visit);
    std::string said;
    EXPECT_EQ(visit.WatcherEnds(&said), 0);
    EXPECT_NE(said.find(c.said + "\r\n"), std::string::npos) << ::testing::PrintToString(said);
    EXPECT_EQ(visit.RunEnds(), 0);
  }
}

// The watcher trusts a run of its own user, or of the owner of the game directory's
// player.dat (a BBS may run its nodes as the user who keeps the game's files); a run of
// any other user it does not attach to, and its list only counts it.
TEST(WatchedEnds, TheWatcherTrustsARunOfThePlayerFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the visit as another user: needs root";
  constexpr long kNodeUser = 4001;
  ScratchDir bin;
  std::string why;
  const std::string program = CopyForAnyUser(BuiltProgram("fixed_kelvarn"), bin, &why);
  if (program.empty()) GTEST_SKIP() << why;
  for (bool owner_runs_it : {true, false}) {
    SCOPED_TRACE(owner_runs_it ? "player.dat is the run's user's" : "player.dat is root's");
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("2"));
    ASSERT_EQ(::chown(dir.path.c_str(), kNodeUser, kNodeUser), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    for (const char* name : {"player.dat", "info.1", "node1.dat"}) {
      ASSERT_EQ(::chown(dir.File(name).c_str(), owner_runs_it ? kNodeUser : 0, kNodeUser), 0);
      ASSERT_EQ(::chmod(dir.File(name).c_str(), 0666), 0);
    }
    SpawnOptions as;
    as.run_as_uid = as.run_as_gid = kNodeUser;
    WatchedVisit visit(dir, {"1"}, as, program);
    ASSERT_TRUE(visit.CallerSees("Your command, "));
    std::string listed;
    EXPECT_EQ(ListNodes(dir, {}, &listed), 0);
    if (owner_runs_it) {
      EXPECT_NE(listed.find("SAMPLE CALLER"), std::string::npos) << listed;
      ASSERT_TRUE(visit.Attach("1", "Kelvarn - Node 1"));
      visit.SysopTypes(std::string(1, kDetach));
      std::string said;
      EXPECT_EQ(visit.WatcherEnds(&said), 0) << said;
    } else {
      EXPECT_EQ(listed.find("SAMPLE CALLER"), std::string::npos) << listed;
      EXPECT_NE(listed.find("1 visit(s) in play that this user may not see"), std::string::npos)
          << listed;
      visit.StartWatcher("1");
      std::string said;
      EXPECT_EQ(visit.WatcherEnds(&said), 1) << said;
    }
    visit.CallerTypes("r");
    ASSERT_TRUE(visit.CallerSees("MORE"));
    visit.CallerTypes("\r");
    EXPECT_EQ(visit.RunEnds(), 0);
  }
}

}  // namespace
