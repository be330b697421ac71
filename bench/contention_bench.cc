// Speed of the shared files under contention, and what a wait for a lock costs.
//
// For 1, 4 and 16 nodes at once on one scratch game directory, each node repeats whole
// save cycles (drop file, LoadPlayer, a reward, SavePlayer, VisitedToday, MarkVisited)
// for a fixed time. The table gives the cycles per second of all nodes together, the
// guard's 50 ms steps per cycle, the worst single wait for a guard, and the rewards that
// never reached player.dat (lost; anything but 0 is a fault). The last line is
// the processor time a node spends while it waits out a stale lock (nine real steps):
// the wait sleeps in poll, so it should be close to nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "hostio/player_file.h"
#include "hostio/visit_register.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 8;
constexpr double kSecondsPerRun = 2.0;
constexpr Date kDay{2024, 6, 15};

struct NodeResult {
  long cycles = 0;
  int exit_code = 0;
  GuardStats guard;
};

void WriteFile(const std::string& name, const std::string& bytes) {
  DosFile file = DosFile::Open(name, OpenMode::kCreate);
  file.Write(bytes);
  file.Close();
}

NodeResult RunNode(int node, int nodes) {
  NodeResult result;
  const std::string arg = std::to_string(node + 1);
  const int marks = kRegisterPlayers / nodes;
  Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(static_cast<int>(kSecondsPerRun * 1000));
  try {
    while (Clock::now() < end) {
      PlayerSlot slot;
      LoadPlayer(slot, std::to_string((node + result.cycles) % kPlayers), "info." + arg);
      RaiseField(slot.record, RecordField::Defense, 1);
      SavePlayer(slot);
      int16_t mark = static_cast<int16_t>(node + nodes * (result.cycles % marks));
      VisitRegister reg;
      VisitedToday(reg, mark, kDay);
      MarkVisited(reg, mark, kDay);
      ++result.cycles;
    }
  } catch (const ModuleEnd& e) {
    result.exit_code = e.exit_code;
  }
  result.guard = GuardStatistics();
  return result;
}

// Every cycle raises Defense by one on some record, so the sum over player.dat falls
// short of the cycles by the rewards that were lost.
long SavedDefense(const std::string& dir) {
  std::ifstream in(dir + "/player.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long total = 0;
  for (size_t at = 0; at + kPlayerRecordSize <= bytes.size(); at += kPlayerRecordSize) {
    PlayerRecord record;
    std::copy_n(bytes.begin() + static_cast<long>(at), kPlayerRecordSize, record.bytes.begin());
    total += GetField(record, RecordField::Defense);
  }
  return total;
}

std::string MakeGameDirectory() {
  char templ[] = "/tmp/kelvarn-bench-XXXXXX";
  if (!::mkdtemp(templ)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return templ;
}

void RunTable(int nodes) {
  std::string dir = MakeGameDirectory();
  WriteFile(dir + "/player.dat", std::string(kPlayers * kPlayerRecordSize, '\0'));
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int n = 0; n < nodes; ++n) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::chdir(dir.c_str()) != 0) ::_exit(1);
      NodeResult r = RunNode(n, nodes);
      ssize_t written = ::write(fds[1], &r, sizeof r);
      ::_exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    children.push_back(pid);
    pipes.push_back(fds[0]);
  }
  long cycles = 0, waits = 0, stale = 0;
  double worst_ms = 0;
  int worst_steps = 0, failures = 0;
  for (int n = 0; n < nodes; ++n) {
    NodeResult r;
    if (::read(pipes[n], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.exit_code = -1;
    ::close(pipes[n]);
    ::waitpid(children[n], nullptr, 0);
    cycles += r.cycles;
    waits += r.guard.waits;
    stale += r.guard.stale_breaks;
    if (r.guard.longest_wait_ms > worst_ms) worst_ms = r.guard.longest_wait_ms;
    if (r.guard.most_waits > worst_steps) worst_steps = r.guard.most_waits;
    if (r.exit_code != 0) ++failures;
  }
  long lost = cycles - SavedDefense(dir);
  std::printf("%6d %12.0f %14.3f %12.1f %11d %8ld %9d %6ld\n", nodes, cycles / kSecondsPerRun,
              cycles ? static_cast<double>(waits) / cycles : 0.0, worst_ms, worst_steps, stale,
              failures, lost);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

double CpuMs() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void MeasureIdleWait() {
  std::string dir = MakeGameDirectory();
  char old_cwd[4096];
  if (!::getcwd(old_cwd, sizeof old_cwd) || ::chdir(dir.c_str()) != 0) return;
  WriteFile("player.dat", "");
  WriteFile("player.daX", "");  // left by a node that died
  double cpu_before = CpuMs();
  Clock::time_point started = Clock::now();
  AcquireGuard("player.dat", true);
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  double cpu = CpuMs() - cpu_before;
  ReleaseGuard("player.dat");
  std::printf("stale lock wait: %.0f ms wall, %.2f ms processor time\n", wall, cpu);
  if (::chdir(old_cwd) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main() {
  std::printf("%6s %12s %14s %12s %11s %8s %9s %6s\n", "nodes", "cycles/s", "steps/cycle",
              "worst ms", "worst steps", "stale", "failures", "lost");
  for (int nodes : {1, 4, 16}) RunTable(nodes);
  MeasureIdleWait();
  return 0;
}
