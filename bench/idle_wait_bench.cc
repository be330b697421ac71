// What a door costs while the caller sits at a prompt: door_driver is started on a
// pseudo-terminal link in a scratch game directory, left waiting for a key for about ten
// seconds, and its CPU time and wake-ups over that span are read from /proc.
//
// Reported per second of waiting: cpu_seconds (user + system, from schedstat), and
// wakeups (voluntary context switches). The kit blocks in ppoll and wakes about once a
// second for the status line and the time limit, so expect about 1 wake-up and a few
// microseconds of CPU per second. With a console, the status line is drawn on it too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kIdleSeconds = 10;

// The figures of each run, for the summary line printed last.
struct IdleFigures {
  bool measured = false;
  double cpu_per_second = 0;
  double wakeups_per_second = 0;
};
IdleFigures g_figures[2];  // [0] headless, [1] with a console

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct PtyPair {
  int master = -1;
  std::string slave_path;
  PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    slave_path = ::ptsname(master);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
  }
  ~PtyPair() { ::close(master); }
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads and drops what the program writes for ms, or until `needle` has come.
bool Drain(int fd, int ms, const char* needle = nullptr) {
  std::string seen;
  long long until = NowMs() + ms;
  for (long long left; (left = until - NowMs()) > 0;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (needle != nullptr) {
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find(needle) != std::string::npos) return true;
    }
  }
  return needle == nullptr;
}

// CPU nanoseconds (schedstat) and voluntary context switches of a process.
struct Usage {
  double cpu_seconds = 0;
  long long wakeups = 0;
};

Usage UsageOf(pid_t pid) {
  Usage usage;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  if (sched >> ns) usage.cpu_seconds = ns / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      usage.wakeups = std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return usage;
}

void IdleAtPrompt(benchmark::State& state) {
  const bool with_console = state.range(0) != 0;
  char templ[] = "/tmp/kelvarn-bench-XXXXXX";
  std::string dir = ::mkdtemp(templ);
  PtyPair link;
  PtyPair console;
  std::string config = "BBSTYPE LOCAL\r\nSTATUS ON\r\n";
  if (with_console) config += "CONSOLE " + console.slave_path + "\r\n";
  WriteFile(dir + "/node1.dat", config);
  WriteFile(dir + "/info.1", "0\r\n5\r\n1\r\n1\r\n60\r\nBench Caller\r\n\r\n\r\n1\r\n38400\r\n0\r\n");

  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int slave = ::open(link.slave_path.c_str(), O_RDWR);
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::string program = std::string(KELVARN_BIN_DIR) + "/door_driver";
      ::execl(program.c_str(), program.c_str(), "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!Drain(link.master, 5000, "Press keys; q ends.")) {
      state.SkipWithError("door_driver did not reach its prompt");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    Usage before = UsageOf(pid);
    long long start = NowMs();
    // The console's output is read as a sysop's window would; the link stays quiet.
    Drain(with_console ? console.master : link.master, kIdleSeconds * 1000);
    Usage after = UsageOf(pid);
    double seconds = (NowMs() - start) / 1000.0;
    state.SetIterationTime(seconds);
    double cpu = (after.cpu_seconds - before.cpu_seconds) / seconds;
    double wakeups = static_cast<double>(after.wakeups - before.wakeups) / seconds;
    state.counters["cpu_seconds_per_s"] = cpu;
    state.counters["wakeups_per_s"] = wakeups;
    g_figures[with_console] = IdleFigures{true, cpu, wakeups};
    [[maybe_unused]] ssize_t sent = ::write(link.master, "q", 1);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(IdleAtPrompt)
    ->ArgName("console")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

// The last line is the summary a runner script takes.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const IdleFigures& headless = g_figures[0];
  const IdleFigures& console = g_figures[1];
  if (!headless.measured || !console.measured) {
    std::printf("not measured: door_driver did not reach its prompt\n");
    return 1;
  }
  std::printf("%.6f s per s headless (%.2f wake-ups/s), %.6f s per s with a console (%.2f wake-ups/s)\n",
              headless.cpu_per_second, headless.wakeups_per_second, console.cpu_per_second,
              console.wakeups_per_second);
  return 0;
}
