// kelvarn-sim: the host interface's lock protocol, save and mark, run for many nodes on
// several machines against a simulated file server, every interleaving fixed by a seed.
//
//   kelvarn-sim --seeds A-B [--nodes N] [--machines M] [--visits V] [--set OVERRIDES]
//   kelvarn-sim --seed S [--set OVERRIDES] [--trace] [--shrink]
//   kelvarn-sim --seeds A-B --check-replay | --differential
//   kelvarn-sim --regressions FILE
//   kelvarn-sim --mutate NAME ... [--expect-break] | --mutate list
//
// Exit 0 only when no invariant broke within the share's documented requirements.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/mutations.h"
#include "tests/sim/sim_config.h"
#include "tests/sim/sim_differential.h"
#include "tests/sim/sim_shrink.h"
#include "tests/sim/sim_world.h"

namespace {

// Both seed bounds are inclusive, and the defaults run seed 1 alone. RunRegressions builds its
// cases from a default Options, so a change to the node, machine or visit defaults changes what
// every regression line runs before its overrides apply.
struct Options {
  uint64_t first = 1, last = 1;
  int nodes = 4, machines = 3, visits = 8;
  std::string overrides;
  bool trace = false, shrink = false, check_replay = false, differential = false;
  bool expect_break = false;  // a mutation's test: the range must break, and stops there
  std::string mutation;
  std::string regressions;
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "kelvarn-sim: " << why << "\n"
            << "usage: kelvarn-sim --seeds A-B [--nodes N] [--machines M] [--visits V] [--set K=V,...]\n"
            << "       kelvarn-sim --seed S [--set K=V,...] [--trace] [--shrink]\n"
            << "       kelvarn-sim --seeds A-B --check-replay | --differential\n"
            << "       kelvarn-sim --regressions FILE\n"
            << "       kelvarn-sim --mutate NAME|list ... [--expect-break]\n";
  std::exit(2);
}

// The parse must reach the end of the text, so 12x is refused. Empty text needs its own test,
// because strtoull then leaves end on the terminator just as a full parse does.
uint64_t SeedNumber(const std::string& text) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end) Usage("not a seed: " + text);
  return n;
}

// The range test also catches overflow, since strtol then gives the largest or smallest long, and
// it keeps the narrowing to int exact.
int Count(const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || n < 1 || n > 1000) Usage("not a count: " + text);
  return static_cast<int>(n);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument by moving the loop's own i, so the loop does not read it again as an
    // option. Whatever comes next is taken, even another option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--seeds") {
      std::string range = value();
      size_t dash = range.find('-');
      if (dash == std::string::npos) Usage("a range is A-B");
      o.first = SeedNumber(range.substr(0, dash));
      o.last = SeedNumber(range.substr(dash + 1));
      if (o.last < o.first) Usage("an empty range");
    } else if (arg == "--seed") {
      o.first = o.last = SeedNumber(value());
    } else if (arg == "--nodes") {
      o.nodes = Count(value());
    } else if (arg == "--machines") {
      o.machines = Count(value());
    } else if (arg == "--visits") {
      o.visits = Count(value());
    } else if (arg == "--set") {
      o.overrides = value();
    } else if (arg == "--trace") {
      o.trace = true;
    } else if (arg == "--shrink") {
      o.shrink = true;
    } else if (arg == "--check-replay") {
      o.check_replay = true;
    } else if (arg == "--differential") {
      o.differential = true;
    } else if (arg == "--expect-break") {
      o.expect_break = true;
    } else if (arg == "--mutate") {
      o.mutation = value();
    } else if (arg == "--regressions") {
      o.regressions = value();
    } else {
      Usage("unknown argument " + arg);
    }
  }
  return o;
}

// The overrides go on after the seed has filled the configuration, so they win over what it chose.
// They come as a parameter because RunRegressions takes them from its file, not from Options.
Config ConfigOf(uint64_t seed, const Options& o, const std::string& overrides) {
  Config config = ConfigForSeed(seed, o.nodes, o.machines, o.visits);
  if (std::optional<std::string> error = ApplyOverrides(config, overrides)) Usage(*error);
  return config;
}

std::string Replay(const Config& config, const std::string& mutation) {
  std::string line = "kelvarn-sim --seed " + std::to_string(config.seed) + " --set '" + Overrides(config) + "'";
  if (!mutation.empty()) line += " --mutate " + mutation;
  return line;
}

// The outcome must hold at least one hard break, as front on an empty vector is undefined. Time is
// split into seconds and padded microseconds: 12000345 prints as 12.000345.
void PrintBreak(const Config& config, const Outcome& outcome, const std::string& mutation) {
  const Break& b = outcome.hard.front();
  std::printf("seed %llu breaks %s at %lld.%06lld s: %s\n  replay: %s\n",
              static_cast<unsigned long long>(config.seed), b.invariant.c_str(),
              static_cast<long long>(b.at_us / 1000000), static_cast<long long>(b.at_us % 1000000),
              b.detail.c_str(), Replay(config, mutation).c_str());
}

int RunSeeds(const Options& o) {
  long seeds = 0, visits = 0, broken = 0, counted = 0, windows = 0;
  auto began = std::chrono::steady_clock::now();
  for (uint64_t seed = o.first; seed <= o.last; ++seed) {
    Config config = ConfigOf(seed, o, o.overrides);
    World world(config, o.trace, &std::cout);
    Outcome outcome = world.RunAll();
    ++seeds;
    visits += outcome.visits;
    counted += outcome.counted;
    windows += outcome.windows;
    if (o.trace || o.first == o.last) {
      std::printf("seed %llu trace hash: %016llx\n", static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(outcome.trace_hash));
    }
    if (!outcome.hard.empty()) {
      // Counts seeds that broke, not breaks: a seed with five hard breaks adds one.
      ++broken;
      PrintBreak(config, outcome, o.mutation);
      // One break is enough to show that the mutation is caught, so the rest of the range is not
      // run and the summary may count fewer seeds than were asked for.
      if (o.expect_break) break;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("seeds %llu-%llu: %ld run, %ld simulated visits, %ld invariant breaks (%ld counted "
              "outside the documented requirements, %ld in the stalled-holder window), %.0f "
              "simulated visits per second\n",
              static_cast<unsigned long long>(o.first), static_cast<unsigned long long>(o.last), seeds,
              visits, broken, counted, windows, seconds > 0 ? visits / seconds : 0.0);
  // The exit code turns round here: a break is the success, and a range that ran through without
  // one fails.
  if (o.expect_break) {
    if (broken == 0) std::printf("no seed broke an invariant: the simulator missed this fault\n");
    return broken > 0 ? 0 : 1;
  }
  return broken == 0 ? 0 : 1;
}

// The trace hash of a run in a child process: another process id, a later real clock.
uint64_t HashInAChild(const Config& config) {
  int pipe_fds[2];
  // Zero stands for no hash. CheckReplay compares it like any other value, so a failed pipe, fork
  // or read shows up as a difference from a nonzero hash.
  if (::pipe(pipe_fds) != 0) return 0;
  // The child starts with a copy of this process's memory, so the mutation switched on here holds
  // there too.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    World world(config, false, nullptr);
    uint64_t hash = world.RunAll().trace_hash;
    // Eight bytes fit in the pipe's buffer, so the child can finish before the parent reads. _exit
    // then leaves out the exit handlers and the flush of stdio buffers copied from the parent,
    // which would print their text twice.
    ssize_t n = ::write(pipe_fds[1], &hash, sizeof hash);
    ::_exit(n == static_cast<ssize_t>(sizeof hash) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  uint64_t hash = 0;
  // The parent has closed its own write end by now; otherwise a child that died without writing
  // would leave this read waiting for ever instead of meeting the end of the pipe.
  if (child < 0 || ::read(pipe_fds[0], &hash, sizeof hash) != static_cast<ssize_t>(sizeof hash)) hash = 0;
  ::close(pipe_fds[0]);
  // Reaps the child, so a long range does not pile up zombies. After a failed fork child is -1,
  // which waitpid would take to mean any child.
  if (child > 0) ::waitpid(child, nullptr, 0);
  return hash;
}

// Each seed run three times in this process, the last with its trace written (and thrown
// away), and once in a child process: a replay must give the same trace hash and the
// same breaks, whatever ran in the process before and whichever process it is.
int CheckReplay(const Options& o) {
  int differ = 0;
  for (uint64_t seed = o.first; seed <= o.last; ++seed) {
    Config config = ConfigOf(seed, o, o.overrides);
    std::ostringstream thrown_away;
    uint64_t hashes[3];
    size_t breaks[3];
    for (int i = 0; i < 3; ++i) {
      World world(config, i == 2, &thrown_away);
      Outcome outcome = world.RunAll();
      hashes[i] = outcome.trace_hash;
      breaks[i] = outcome.hard.size();
    }
    uint64_t child = HashInAChild(config);
    // The child sends back a hash alone, so break counts are compared just among the three runs
    // here. Its breaks still tell through the hash, because Checks::Broke writes a trace line for
    // each.
    if (hashes[0] != hashes[1] || hashes[0] != hashes[2] || hashes[0] != child ||
        breaks[0] != breaks[1] || breaks[0] != breaks[2]) {
      ++differ;
      std::printf("seed %llu does not replay: trace hashes %016llx %016llx %016llx, in a child %016llx\n",
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(hashes[0]),
                  static_cast<unsigned long long>(hashes[1]), static_cast<unsigned long long>(hashes[2]),
                  static_cast<unsigned long long>(child));
    }
  }
  std::printf("replays: %llu seeds, %d that differ\n",
              static_cast<unsigned long long>(o.last - o.first + 1), differ);
  return differ == 0 ? 0 : 1;
}

// Each line: SEED OVERRIDES MUTATION EXPECTED, where MUTATION is "-" for none and
// EXPECTED is "pass" or the invariant the case must still break.
int RunRegressions(const std::string& path) {
  std::ifstream in(path);
  if (!in) Usage("cannot read " + path);
  std::string line;
  int cases = 0, wrong = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string seed, overrides, mutation, expected;
    // Fields are split at white space, so the overrides cannot contain a space or be left empty: a
    // line with three fields is refused.
    if (!(fields >> seed >> overrides >> mutation >> expected)) Usage("bad line in " + path + ": " + line);
    if (mutation == "-") mutation.clear();
    // The mutation is process-wide, so each line sets it anew, the cleared name switching off what
    // the line before had on.
    if (!SwitchOnMutation(mutation)) Usage("no mutation " + mutation);
    Options o;
    Config config = ConfigOf(SeedNumber(seed), o, overrides);
    World world(config, false, nullptr);
    Outcome outcome = world.RunAll();
    std::string got = outcome.hard.empty() ? "pass" : outcome.hard.front().invariant;
    ++cases;
    if (got != expected) {
      ++wrong;
      std::printf("regression %s: expected %s, got %s\n  replay: %s\n", line.c_str(), expected.c_str(),
                  got.c_str(), Replay(config, mutation).c_str());
    }
  }
  SwitchOnMutation("");
  std::printf("regressions: %d cases, %d wrong\n", cases, wrong);
  // A file with no cases fails, so an emptied list cannot pass unnoticed.
  return wrong == 0 && cases > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Dates are taken in UTC, so that a run does not depend on the machine it runs on.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Options o = Parse(argc, argv);
  // The word list is no entry in the table, so it must be handled before SwitchOnMutation refuses
  // it.
  if (o.mutation == "list") {
    for (const std::string& name : MutationNames()) std::printf("%s\n", name.c_str());
    return 0;
  }
  // Comes before the modes below so that their runs start with the mutation on; RunRegressions
  // replaces it line by line. When several modes are given, the first one tested here wins,
  // whatever the order of the arguments.
  if (!SwitchOnMutation(o.mutation)) Usage("no mutation " + o.mutation + " (--mutate list names them)");
  if (!o.regressions.empty()) return RunRegressions(o.regressions);
  if (o.check_replay) return CheckReplay(o);
  if (o.differential) return RunDifferential(o.first, o.last);
  if (o.shrink) {
    if (o.first != o.last) Usage("--shrink takes one --seed");
    return Shrink(ConfigOf(o.first, o, o.overrides), o.mutation);
  }
  return RunSeeds(o);
}
