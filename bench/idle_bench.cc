// What the module costs while a caller sits at a prompt: kelvarn is left at its first
// prompt for a window (61 s unless given in seconds as the first argument, so that one
// minute boundary of the time shown falls inside), side by side with the floor at its
// first prompt, and each one's processor time and wake-ups over the window are read from
// /proc/PID/schedstat (time on a processor, and the count of times it was scheduled in).
//
//   idle_bench [SECONDS]
//
// Runs: STATUS ON headless, STATUS OFF headless, STATUS ON drawn on a CONSOLE terminal,
// and the floor. Every one is a remote call on a pseudo-terminal.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/drive.h"
#include "tests/support/game_dir.h"

namespace {

constexpr int kDefaultWindowSeconds = 61;
constexpr int kSettleMs = 500;
constexpr int kPromptBoundMs = 10000;
constexpr double kMostWakeupsPerS = 0.05;
constexpr double kMostCpuMsPerS = 0.2;

struct SchedStat {
  double cpu_ns = 0;
  double slices = 0;
};

SchedStat ReadSchedStat(pid_t pid) {
  SchedStat stat;
  double waiting = 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  in >> stat.cpu_ns >> waiting >> stat.slices;
  return stat;
}

// A sysop's window that reads whatever is drawn on it.
struct Window {
  Pty pty;
  std::atomic<bool> stop{false};
  std::thread reader{[this] {
    char buf[8192];
    while (!stop) {
      pollfd p{pty.master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(pty.master, buf, sizeof buf) <= 0) ::usleep(50000);
    }
  }};
  ~Window() {
    stop = true;
    reader.join();
  }
};

struct IdleRun {
  const char* name;
  std::vector<std::string> config;
  bool floor = false;
  bool console = false;
  ScratchDir game;
  std::unique_ptr<Window> window;
  Caller caller;
  SchedStat before, after;
};

}  // namespace

int main(int argc, char** argv) {
  const int window_s = argc > 1 ? std::atoi(argv[1]) : kDefaultWindowSeconds;
  const std::string kelvarn = RequireBuilt("kelvarn");
  const std::string floor = RequireBuilt("visit_floor");
  ScratchDir screens;
  screens.Write("screen.0", "Your command, [E] ");
  screens.Write("screen.1", "\r\n");

  std::vector<std::unique_ptr<IdleRun>> runs;
  auto add = [&runs](const char* name, std::vector<std::string> config, bool floor, bool console) {
    auto run = std::make_unique<IdleRun>();
    run->name = name;
    run->config = std::move(config);
    run->floor = floor;
    run->console = console;
    runs.push_back(std::move(run));
  };
  add("kelvarn, STATUS ON, headless", {}, false, false);
  add("kelvarn, STATUS OFF, headless", {"STATUS OFF"}, false, false);
  add("kelvarn, STATUS ON, on a CONSOLE", {}, false, true);
  add("floor (C)", {}, true, false);

  for (auto& run : runs) {
    if (run->console) {
      run->window = std::make_unique<Window>();
      run->config.push_back("CONSOLE " + run->window->pty.slave_path);
    }
    DropFileLines drop{.display_mode = 5, .com_port = 1, .baud_rate = 38400};
    WriteSampleGameDir(run->game.path, 1, drop, run->config);
    std::vector<std::string> args = {"1"};
    if (run->floor) args.push_back(screens.path);
    StartCaller(run->caller, run->floor ? floor : kelvarn, args, run->game.path);
  }
  for (auto& run : runs) {
    auto start = BenchClock::now();
    while (FirstPromptEnd(run->caller.screen) == std::string::npos) {
      if (ReadSome(run->caller, kPromptBoundMs) != Arrival::kData || MsSince(start) > kPromptBoundMs) {
        std::fprintf(stderr, "idle_bench: %s never showed its prompt\n", run->name);
        return 1;
      }
    }
  }
  ::usleep(kSettleMs * 1000);
  for (auto& run : runs) run->before = ReadSchedStat(run->caller.pid);
  ::sleep(static_cast<unsigned>(window_s));
  for (auto& run : runs) run->after = ReadSchedStat(run->caller.pid);
  for (auto& run : runs) {
    run->caller.pty.CloseMaster();  // the caller hangs up
    ReapCaller(run->caller);
  }

  std::printf("| at an idle prompt, %d s | wake-ups per second | processor ms per second | goal |\n",
              window_s);
  std::printf("|---|---|---|---|\n");
  for (auto& run : runs) {
    double wakeups = (run->after.slices - run->before.slices) / window_s;
    double cpu_ms = (run->after.cpu_ns - run->before.cpu_ns) / 1e6 / window_s;
    bool met = wakeups <= kMostWakeupsPerS && cpu_ms <= kMostCpuMsPerS;
    std::printf("| %s | %.3f | %.4f | %s |\n", run->name, wakeups, cpu_ms,
                run->floor ? "" : met ? "met" : "not met");
  }
  std::printf("| goal | <= %.2f | <= %.1f |  |\n", kMostWakeupsPerS, kMostCpuMsPerS);
  return 0;
}
