// Many nodes at once: visits started together on one game directory, each on a
// pseudo-terminal of its own with Enter answered at every prompt, timed from the first
// start to the last end.
//
//   64 at once      nodes 1 to 64 (records 0 to 63 of one player.dat, one KELVARN.DAT),
//                   against one visit alone in the same directory; beside them the spawn
//                   floor (spawn_floor: a static program that only reads the same keys),
//                   64 at once against one alone, so the ratio to what this machine and
//                   this harness cannot avoid is printed too
//   processor time  the children's rusage of the 64 at once against that of the same
//                   sixty-four visits made one after another, each alone
//   200 at once     nodes 1 to 200 in a directory of their own (records 0 to 149, the
//                   register's, the last fifty shared by two nodes each), against 200
//                   spawn floors at once
//
// Every round of the module checks that every visit ended with exit code 0 (a guard that
// waited past its 10 s bound ends with 33), that every record was marked in KELVARN.DAT
// and that every reward a caller was shown reached player.dat. A missed goal is only
// reported.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/drive.h"
#include "bench/support/table.h"
#include "tests/support/game_dir.h"

namespace {

constexpr int kNodes = 64;
constexpr int kManyNodes = 200;
constexpr int kRounds = 5;
constexpr int kManyRounds = 3;
constexpr int kRegisterRecords = 150;
constexpr int kRoundBoundMs = 60000;
constexpr int kGuardBoundMs = 10000;
constexpr double kTimeGoal = 12;       // 64 at once against one alone, wall clock
constexpr double kProcessorGoal = 1.3;  // 64 at once against 64 one after another, processor time

double ChildCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

int RecordOf(int node) { return (node - 1) % kRegisterRecords; }

// The program for node n: its path and arguments.
struct Starter {
  std::string program;
  std::function<std::vector<std::string>(int node)> args;
};

struct Round {
  bool ok = true;
  double ms = 0;
  double cpu_ms = 0;
  double longest_ms = 0;  // the longest single visit, spawn to hang-up
  std::vector<std::string> screens;
  std::string problem;
  void Fail(std::string what) {
    if (ok) problem = std::move(what);
    ok = false;
  }
};

// Nodes 1..count at once.
Round RunTogether(const Starter& starter, const std::string& dir, int count) {
  Round round;
  double cpu_before = ChildCpuMs();
  // The lines are open before the calls come in, as on a BBS: the pseudo-terminals are
  // made before the clock starts, for one visit alone as for all of them.
  std::vector<std::unique_ptr<Caller>> callers;
  for (int node = 1; node <= count; ++node) callers.push_back(std::make_unique<Caller>());
  auto start = BenchClock::now();
  for (int node = 1; node <= count; ++node) {
    StartCaller(*callers[node - 1], starter.program, starter.args(node), dir);
  }
  std::vector<bool> open(count, true);
  std::vector<pollfd> fds;
  std::vector<int> which;
  int left = count;
  while (left > 0 && MsSince(start) < kRoundBoundMs) {
    fds.clear();
    which.clear();
    for (int i = 0; i < count; ++i) {
      if (!open[i]) continue;
      fds.push_back(pollfd{callers[i]->pty.master, POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Caller& caller = *callers[which[k]];
      if (ReadSome(caller, 0) == Arrival::kHangUp) {
        open[which[k]] = false;
        --left;
        round.longest_ms = std::max(round.longest_ms, MsSince(caller.started));
      } else {
        AnswerPrompt(caller);
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    int code = ReapCaller(*callers[i]);
    if (code != 0) round.Fail("node " + std::to_string(i + 1) + " ended with " + std::to_string(code));
    round.screens.push_back(callers[i]->screen);
  }
  round.ms = MsSince(start);
  round.cpu_ms = ChildCpuMs() - cpu_before;
  return round;
}

// Visits on nodes 1..count, each alone, one after another.
Round RunOneAfterAnother(const Starter& starter, const std::string& dir, int count) {
  Round round;
  double cpu_before = ChildCpuMs();
  auto start = BenchClock::now();
  for (int node = 1; node <= count; ++node) {
    DrivenRun run = RunWholeVisit(starter.program, starter.args(node), dir);
    if (!run.ok) {
      round.Fail("node " + std::to_string(node) + " ended with " + std::to_string(run.exit_code));
    }
    round.screens.push_back(run.screen);
  }
  round.ms = MsSince(start);
  round.cpu_ms = ChildCpuMs() - cpu_before;
  return round;
}

// The reward a caller was shown ("YOU GAIN", colour sequences, the amount, the field's
// word): the field and the amount; the amount is 0 for a visit that won nothing.
struct Shown {
  RecordField field = RecordField::Strength;
  int amount = 0;
};
Shown RewardShown(const std::string& screen) {
  Shown shown;
  size_t at = screen.find("YOU GAIN ");
  if (at == std::string::npos) return shown;
  at += 9;
  while (at < screen.size() && screen[at] == '\x1b') at = screen.find('m', at) + 1;
  shown.amount = std::atoi(screen.c_str() + at);
  if (screen.find("DEFENSE", at) < screen.find("STRENGTH", at)) shown.field = RecordField::Defense;
  return shown;
}

std::vector<PlayerRecord> RecordsOf(const std::string& bytes) {
  std::vector<PlayerRecord> records;
  for (size_t at = 0; at + kPlayerRecordSize <= bytes.size(); at += kPlayerRecordSize) {
    PlayerRecord record;
    std::copy_n(bytes.begin() + static_cast<long>(at), kPlayerRecordSize, record.bytes.begin());
    records.push_back(record);
  }
  return records;
}

// A game directory for nodes 1..count; KELVARN.DAT is removed before every round.
struct Game {
  ScratchDir dir;
  int nodes;
  explicit Game(int count) : nodes(count) {
    std::vector<PlayerRecord> records;
    for (int i = 0; i < std::min(count, kRegisterRecords); ++i) {
      records.push_back(SampleRecord(SamplePlayers()[i % SamplePlayers().size()], i));
    }
    dir.Write("player.dat", PlayerFileBytes(records));
    for (int node = 1; node <= count; ++node) {
      DropFileLines drop = RemoteCall(std::to_string(RecordOf(node)));
      drop.display_mode = 5;
      dir.Write("info." + std::to_string(node), DropFileBytes(drop));
      dir.Write("node" + std::to_string(node) + ".dat", NodeConfigBytes());
    }
  }
  void NewDay() const { ::unlink(dir.File("KELVARN.DAT").c_str()); }

  // A round of the module: what it did to the files against what its callers were shown.
  Round Play(const std::function<Round()>& run) const {
    NewDay();
    std::vector<PlayerRecord> before = RecordsOf(dir.Read("player.dat"));
    Round round = run();
    std::vector<PlayerRecord> expected = before;
    for (size_t i = 0; i < round.screens.size(); ++i) {
      Shown shown = RewardShown(round.screens[i]);
      PlayerRecord& record = expected[RecordOf(static_cast<int>(i) + 1)];
      RaiseField(record, shown.field, shown.amount);
    }
    std::vector<PlayerRecord> after = RecordsOf(dir.Read("player.dat"));
    for (size_t r = 0; r < expected.size(); ++r) {
      if (r >= after.size() || after[r].bytes != expected[r].bytes) {
        round.Fail("a reward shown on record " + std::to_string(r) + " did not reach player.dat");
      }
    }
    std::string marks = dir.Read("KELVARN.DAT");
    for (int node = 1; node <= static_cast<int>(round.screens.size()); ++node) {
      if (marks.size() != 152 || marks[2 + RecordOf(node)] != 1) {
        round.Fail("record " + std::to_string(RecordOf(node)) + " was not marked");
      }
    }
    return round;
  }
};

Round Check(Round round, const char* what) {
  if (!round.ok) {
    std::fprintf(stderr, "many_visits_bench: %s: %s\n", what, round.problem.c_str());
    std::exit(1);
  }
  return round;
}

}  // namespace

int main() {
  const Starter kelvarn{RequireBuilt("kelvarn"),
                        [](int node) { return std::vector<std::string>{std::to_string(node)}; }};
  Game game(kNodes);
  // The floor reads as many keys as a visit waits for.
  game.NewDay();
  DrivenRun probe = RunWholeVisit(kelvarn.program, kelvarn.args(1), game.dir.path);
  if (!probe.ok) Check(Round{false, 0, 0, 0, {}, "the first visit failed"}, "one alone");
  const std::string keys = std::to_string(probe.keys);
  const Starter floor{RequireBuilt("spawn_floor"),
                      [keys](int) { return std::vector<std::string>{keys}; }};

  std::vector<double> alone_ms, together_ms, floor_alone_ms, floor_together_ms;
  std::vector<double> together_cpu, one_by_one_cpu, floor_together_cpu, floor_one_by_one_cpu;
  for (int i = 0; i < kRounds; ++i) {
    alone_ms.push_back(
        Check(game.Play([&] { return RunTogether(kelvarn, game.dir.path, 1); }), "one alone").ms);
    Round together = Check(game.Play([&] { return RunTogether(kelvarn, game.dir.path, kNodes); }),
                           "64 at once");
    together_ms.push_back(together.ms);
    together_cpu.push_back(together.cpu_ms);
    floor_alone_ms.push_back(Check(RunTogether(floor, game.dir.path, 1), "floor alone").ms);
    Round floor_together = Check(RunTogether(floor, game.dir.path, kNodes), "floor 64 at once");
    floor_together_ms.push_back(floor_together.ms);
    floor_together_cpu.push_back(floor_together.cpu_ms);
    floor_one_by_one_cpu.push_back(
        Check(RunOneAfterAnother(floor, game.dir.path, kNodes), "floor one after another").cpu_ms);
    one_by_one_cpu.push_back(
        Check(game.Play([&] { return RunOneAfterAnother(kelvarn, game.dir.path, kNodes); }),
              "one after another")
            .cpu_ms);
  }

  Game crowd(kManyNodes);
  std::vector<double> many_ms, many_floor_ms, many_longest_ms;
  for (int i = 0; i < kManyRounds; ++i) {
    Round many = Check(crowd.Play([&] { return RunTogether(kelvarn, crowd.dir.path, kManyNodes); }),
                       "200 at once");
    many_ms.push_back(many.ms);
    many_longest_ms.push_back(many.longest_ms);
    many_floor_ms.push_back(
        Check(RunTogether(floor, crowd.dir.path, kManyNodes), "200 floors at once").ms);
  }

  double alone = Median(alone_ms), together = Median(together_ms);
  double floor_alone = Median(floor_alone_ms), floor_together = Median(floor_together_ms);
  double cpu = Median(together_cpu), one_by_one = Median(one_by_one_cpu);
  double floor_cpu = Median(floor_together_cpu), floor_one_by_one = Median(floor_one_by_one_cpu);
  double many = Median(many_ms), many_floor = Median(many_floor_ms);
  double longest = *std::max_element(many_longest_ms.begin(), many_longest_ms.end());
  const std::string rounds = " (median of " + std::to_string(kRounds) + " rounds)";
  std::printf("| nodes at once | kelvarn | floor | ratio | goal |\n|---|---|---|---|---|\n");
  Row(std::to_string(kNodes) + " visits started together, until the last ends" + rounds,
      Format("%.1f ms", together), "one alone " + Format("%.2f ms", alone),
      Format("%.1f", together / alone),
      Goal("<= " + Format("%.0f", kTimeGoal), together <= kTimeGoal * alone) +
          "; every visit marked, every reward saved");
  Row("the spawn floor: " + std::to_string(kNodes) + " at once" + rounds,
      Format("%.1f ms", floor_together), "one alone " + Format("%.2f ms", floor_alone),
      Format("%.1f", floor_together / floor_alone),
      "kelvarn against it: " + Format("%.2f", (together / alone) / (floor_together / floor_alone)) +
          " (64 at once " + Format("%.2f", together / floor_together) + ")");
  Row("their processor time in all (children's rusage)" + rounds, Format("%.0f ms", cpu),
      "the same " + std::to_string(kNodes) + " one after another " + Format("%.0f ms", one_by_one),
      Format("%.2f", cpu / one_by_one),
      Goal("<= " + Format("%.1f", kProcessorGoal), cpu <= kProcessorGoal * one_by_one));
  // What running many processes at once costs the machine by itself, beside it.
  Row("the spawn floor's processor time, " + std::to_string(kNodes) + " at once" + rounds,
      Format("%.0f ms", floor_cpu),
      "the same " + std::to_string(kNodes) + " one after another " +
          Format("%.0f ms", floor_one_by_one),
      Format("%.2f", floor_cpu / floor_one_by_one),
      "kelvarn against it: " + Format("%.2f", (cpu / one_by_one) / (floor_cpu / floor_one_by_one)));
  Row(std::to_string(kManyNodes) + " visits started together (median of " +
          std::to_string(kManyRounds) + " rounds), longest single visit " +
          Format("%.0f ms", longest),
      Format("%.1f ms", many), std::to_string(kManyNodes) + " spawn floors " +
                                   Format("%.1f ms", many_floor),
      Format("%.2f", many / many_floor),
      Goal("all end 0, nothing lost, none waits past the 10 s bound",
           longest < kGuardBoundMs));
  return 0;
}
