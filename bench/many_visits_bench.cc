// Many nodes at once: 64 visits started together on one game directory (nodes 1 to 64,
// records 0 to 63 of one player.dat, one KELVARN.DAT), each on a pseudo-terminal of its
// own with Enter answered at every prompt, timed from the first start to the last end;
// against one visit alone in the same directory. Their processor time in all (the
// children's rusage) stands against that of the same sixty-four visits made one after
// another, each alone. Every round checks that every visit ended with exit code 0 and was
// marked in KELVARN.DAT. A missed goal is only reported.
#include <poll.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/drive.h"
#include "bench/support/table.h"
#include "tests/support/game_dir.h"

namespace {

constexpr int kNodes = 64;
constexpr int kRounds = 5;
constexpr int kRoundBoundMs = 60000;
constexpr double kTimeGoal = 20;     // 64 at once against one alone, wall clock
constexpr double kProcessorGoal = 2;  // 64 at once against 64 one after another, processor time

double ChildCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct Round {
  bool ok = true;
  double ms = 0;
  double cpu_ms = 0;
  std::string problem;
};

// Every one of records 0..count-1 marked in KELVARN.DAT.
void CheckMarks(const ScratchDir& game, int count, Round& round) {
  std::string marks = game.Read("KELVARN.DAT");
  for (int record = 0; record < count; ++record) {
    if (marks.size() != 152 || marks[2 + record] != 1) {
      round.ok = false;
      round.problem = "record " + std::to_string(record) + " was not marked";
    }
  }
}

// Visits on nodes 1..count at once.
Round RunTogether(const std::string& kelvarn, const ScratchDir& game, int count) {
  Round round;
  ::unlink(game.File("KELVARN.DAT").c_str());
  double cpu_before = ChildCpuMs();
  // The lines are open before the calls come in, as on a BBS: the pseudo-terminals are
  // made before the clock starts, for one visit alone as for all of them.
  std::vector<std::unique_ptr<Caller>> callers;
  for (int node = 1; node <= count; ++node) callers.push_back(std::make_unique<Caller>());
  auto start = BenchClock::now();
  for (int node = 1; node <= count; ++node) {
    StartCaller(*callers[node - 1], kelvarn, {std::to_string(node)}, game.path);
  }
  std::vector<bool> open(count, true);
  int left = count;
  while (left > 0 && MsSince(start) < kRoundBoundMs) {
    std::vector<pollfd> fds;
    std::vector<int> which;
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
      } else {
        AnswerPrompt(caller);
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    int code = ReapCaller(*callers[i]);
    if (code != 0) {
      round.ok = false;
      round.problem = "node " + std::to_string(i + 1) + " ended with " + std::to_string(code);
    }
  }
  round.ms = MsSince(start);
  round.cpu_ms = ChildCpuMs() - cpu_before;
  CheckMarks(game, count, round);
  return round;
}

// Visits on nodes 1..count, each alone, one after another.
Round RunOneAfterAnother(const std::string& kelvarn, const ScratchDir& game, int count) {
  Round round;
  ::unlink(game.File("KELVARN.DAT").c_str());
  double cpu_before = ChildCpuMs();
  auto start = BenchClock::now();
  for (int node = 1; node <= count; ++node) {
    DrivenRun run = RunWholeVisit(kelvarn, {std::to_string(node)}, game.path);
    if (!run.ok) {
      round.ok = false;
      round.problem =
          "node " + std::to_string(node) + " ended with " + std::to_string(run.exit_code);
    }
  }
  round.ms = MsSince(start);
  round.cpu_ms = ChildCpuMs() - cpu_before;
  CheckMarks(game, count, round);
  return round;
}

}  // namespace

int main() {
  const std::string kelvarn = RequireBuilt("kelvarn");
  ScratchDir game;
  std::vector<PlayerRecord> records;
  for (int i = 0; i < kNodes; ++i) {
    records.push_back(SampleRecord(SamplePlayers()[i % SamplePlayers().size()], i));
  }
  game.Write("player.dat", PlayerFileBytes(records));
  for (int node = 1; node <= kNodes; ++node) {
    DropFileLines drop = RemoteCall(std::to_string(node - 1));
    drop.display_mode = 5;
    game.Write("info." + std::to_string(node), DropFileBytes(drop));
    game.Write("node" + std::to_string(node) + ".dat", NodeConfigBytes());
  }

  std::vector<double> alone_ms, together_ms, together_cpu, one_by_one_cpu;
  for (int i = 0; i < kRounds; ++i) {
    for (int count : {1, kNodes}) {
      Round round = RunTogether(kelvarn, game, count);
      if (!round.ok) {
        std::fprintf(stderr, "many_visits_bench: %d at once: %s\n", count, round.problem.c_str());
        return 1;
      }
      (count == 1 ? alone_ms : together_ms).push_back(round.ms);
      if (count == kNodes) together_cpu.push_back(round.cpu_ms);
    }
    Round round = RunOneAfterAnother(kelvarn, game, kNodes);
    if (!round.ok) {
      std::fprintf(stderr, "many_visits_bench: one after another: %s\n", round.problem.c_str());
      return 1;
    }
    one_by_one_cpu.push_back(round.cpu_ms);
  }
  double alone = Median(alone_ms), together = Median(together_ms);
  double cpu = Median(together_cpu), one_by_one = Median(one_by_one_cpu);
  std::printf("| nodes at once | kelvarn | floor | ratio | goal |\n|---|---|---|---|---|\n");
  Row(std::to_string(kNodes) + " visits started together, until the last ends (median of " +
          std::to_string(kRounds) + " rounds)",
      Format("%.1f ms", together), "one alone " + Format("%.2f ms", alone),
      Format("%.1f", together / alone),
      Goal("<= " + Format("%.0f", kTimeGoal), together <= kTimeGoal * alone) +
          "; every visit marked");
  Row("their processor time in all (children's rusage, median of " + std::to_string(kRounds) +
          " rounds)",
      Format("%.0f ms", cpu),
      "the same " + std::to_string(kNodes) + " one after another " + Format("%.0f ms", one_by_one),
      Format("%.2f", cpu / one_by_one),
      Goal("<= " + Format("%.0f", kProcessorGoal), cpu <= kProcessorGoal * one_by_one));
  return 0;
}
