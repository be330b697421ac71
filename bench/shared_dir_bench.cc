// A visit to a game directory that other nodes and machines share, against
// guarded_visit_floor (a small C program doing the same files with the same lock files,
// case-blind names and checks, and nothing else), side by side in one run.
//
// The visit enters the hut, forgets the coins and leaves (E, F, then Enter at the pause):
// a remote call on node 1 with no terminal probe, on a new day (no KELVARN.DAT), in a
// game directory with 40 other files. So it takes player.daX once (the load) and
// KELVARN.DAX twice (the day's look and the mark), and writes only the register.
//
//   file-system calls   on the game directory and its files, by kind, in a traced visit;
//                       also traced on the network mount when there is one
//   calls under a lock  those made while player.daX and while KELVARN.DAX are held
//                       (between the create of the lock and its deletion)
//   network mount       spawn to end of a visit on an sshfs mount with caching off, from
//                       a private sshd on localhost; medians of alternated runs; skipped
//                       with the reason where it cannot be mounted
//
// Every visit must end with exit code 0 and leave record 0 marked in KELVARN.DAT, and the
// floor's screens must be the module's; a missed goal is only reported.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/drive.h"
#include "bench/support/network_mount.h"
#include "bench/support/table.h"
#include "bench/support/trace.h"
#include "tests/support/game_dir.h"

namespace {

constexpr int kOtherFiles = 40;
constexpr int kMountRuns = 11;
constexpr char kAnswers[] = "ef";  // enter the hut, forget the coins; Enter at the pause
constexpr double kCallsGoal = 1.3;
constexpr double kMountGoal = 1.3;
const std::vector<std::string> kLocks = {"player.daX", "KELVARN.DAX"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "shared_dir_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Programs {
  std::string kelvarn, floor;
  std::string screens;  // the floor's second argument
  std::vector<std::string> Args(bool floor_run) const {
    return floor_run ? std::vector<std::string>{"1", screens} : std::vector<std::string>{"1"};
  }
  const std::string& Program(bool floor_run) const { return floor_run ? floor : kelvarn; }
};

// The local game directory; `at` is where a visit runs (here, or the network mount).
struct Game {
  ScratchDir dir;
  Game() {
    DropFileLines drop{.display_mode = 5, .com_port = 1, .baud_rate = 38400};
    WriteSampleGameDir(dir.path, 1, drop);
    for (int i = 0; i < kOtherFiles; ++i) dir.Write("OTHER" + std::to_string(i) + ".TXT", "");
  }
  void NewDay() const { ::unlink(dir.File("KELVARN.DAT").c_str()); }
  void CheckMarked(const std::string& who) const {
    std::string marks = dir.Read("KELVARN.DAT");
    if (marks.size() != 152 || marks[2] != 1) Fail(who + " did not mark the visit");
    for (const std::string& lock : kLocks) {
      if (dir.Exists(lock)) Fail(who + " left " + lock + " behind");
    }
  }
};

TracedRun TraceVisit(const std::string& program, const std::vector<std::string>& args,
                     const Game& game, const std::string& at) {
  game.NewDay();
  Pty pty;
  TraceOptions options;
  options.spawn.cwd = at;
  options.spawn.args = args;
  options.spawn.stdin_fd = pty.slave;
  options.spawn.stdout_fd = pty.slave;
  options.spawn.controlling_tty = pty.slave;
  options.caller_fd = pty.master;
  options.link_name = pty.slave_path;
  options.answers = kAnswers;
  options.game_dir = at;
  options.lock_names = kLocks;
  TracedRun run = TraceRun(program, options);
  if (!run.ok) Fail(program + " did not end its traced visit as it should");
  game.CheckMarked(program);
  return run;
}

std::string ByKind(const FileCalls& c) {
  return std::to_string(c.Total()) + " (" + std::to_string(c.opens) + " / " +
         std::to_string(c.stats) + " / " + std::to_string(c.dir_reads) + " / " +
         std::to_string(c.unlinks) + " / " + std::to_string(c.reads_writes) + " / " +
         std::to_string(c.closes) + " / " + std::to_string(c.others) + ")";
}

std::string Ratio(double kelvarn, double floor) {
  return floor > 0 ? Format("%.2f", kelvarn / floor) : "";
}

// "35 in 2 holds (13 + 22)"
std::string Holds(const LockHolds& h) {
  std::string text = std::to_string(h.calls) + " in " + std::to_string(h.holds) +
                     (h.holds == 1 ? " hold" : " holds");
  if (h.holds < 2) return text;
  for (size_t i = 0; i < h.calls_by_hold.size(); ++i) {
    text += (i == 0 ? " (" : " + ") + std::to_string(h.calls_by_hold[i]);
  }
  return text + ")";
}

}  // namespace

int main() {
  Programs p{RequireBuilt("kelvarn"), RequireBuilt("guarded_visit_floor"), ""};
  Game game;

  // The module's visit first: its screens become the floor's.
  TracedRun module = TraceVisit(p.kelvarn, p.Args(false), game, game.dir.path);
  ScratchDir screens;
  for (size_t i = 0; i < module.screens.size(); ++i) {
    screens.Write("screen." + std::to_string(i), module.screens[i]);
  }
  p.screens = screens.path;
  TracedRun floor = TraceVisit(p.floor, p.Args(true), game, game.dir.path);
  if (floor.screens != module.screens) Fail("the floor's screens differ from the module's");

  NetworkMount mount(game.dir.path);
  TracedRun module_remote, floor_remote;
  std::vector<double> remote_ms[2];
  if (mount.mounted()) {
    module_remote = TraceVisit(p.kelvarn, p.Args(false), game, mount.path());
    floor_remote = TraceVisit(p.floor, p.Args(true), game, mount.path());
    for (int i = 0; i < kMountRuns; ++i) {
      for (bool floor_run : {false, true}) {
        game.NewDay();
        DrivenRun run = RunWholeVisit(p.Program(floor_run), p.Args(floor_run), mount.path(), -1,
                                      kAnswers);
        if (!run.ok) Fail(p.Program(floor_run) + ": a visit on the mount did not end as it should");
        game.CheckMarked(p.Program(floor_run));
        remote_ms[floor_run].push_back(run.ms);
      }
    }
  }

  std::printf("| on a shared game directory (%d other files) | kelvarn | floor | ratio | goal |\n"
              "|---|---|---|---|---|\n",
              kOtherFiles);
  const FileCalls& m = module.file_calls;
  const FileCalls& f = floor.file_calls;
  double calls_ratio = 1.0 * m.Total() / f.Total();
  Row("file-system calls per visit (open / stat / directory reads / unlink / read, write / "
      "close / other)",
      ByKind(m), ByKind(f), Ratio(m.Total(), f.Total()),
      Goal("<= " + Format("%.1f", kCallsGoal), calls_ratio <= kCallsGoal));
  for (const std::string& lock : kLocks) {
    const LockHolds& mh = module.lock_holds[lock];
    const LockHolds& fh = floor.lock_holds[lock];
    Row("file-system calls while " + lock + " is held", Holds(mh), Holds(fh),
        Ratio(mh.calls, fh.calls), "");
  }
  if (!mount.mounted()) {
    Row("one visit on a network mount (sshfs, caching off)",
        "skipped: " + mount.why_not(), "", "", "");
    return 0;
  }
  long m_remote = module_remote.file_calls.Total(), f_remote = floor_remote.file_calls.Total();
  Row("file-system calls in a visit on the network mount", std::to_string(m_remote),
      std::to_string(f_remote), Ratio(m_remote, f_remote), "");
  double m_ms = Median(remote_ms[0]), f_ms = Median(remote_ms[1]);
  Row("one visit on a network mount (sshfs, caching off), spawn to end, median of " +
          std::to_string(kMountRuns),
      Format("%.1f ms", m_ms), Format("%.1f ms", f_ms), Ratio(m_ms, f_ms),
      Goal("<= " + Format("%.1f", kMountGoal), m_ms <= kMountGoal * f_ms));
  return 0;
}
