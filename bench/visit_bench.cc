// The module as a caller meets it, on a pseudo-terminal that is its standard input and
// output and its controlling terminal, in a scratch game directory set up for a remote
// call that needs no terminal probe (display mode 5).
//
//   start-up   spawn to the arrival of the first prompt ("Your command, " ... "] "), then
//              the terminal is hung up; against startup_floor, which reads the same files
//              and writes the same bytes, run alternately with the module so that both
//              see the same machine
//   visit      spawn to exit, Enter answered at every prompt through the farewell
//   memory     the peak resident set of the visiting process (ru_maxrss from wait4); the
//              floor's figure beside it shows what any process started here reports. The
//              kernel also counts the child's copy of this runner between fork and exec,
//              so the runner stays small (a few MiB) and holds no large buffers
//
// Times are medians. Every run starts without KELVARN.DAT, so the player is let in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartupRuns = 15;
constexpr int kVisitRuns = 15;
constexpr int kPromptTimeoutMs = 10000;
// Approach, coin menu, the coin's sides, the result's MORE, the farewell's MORE.
constexpr int kVisitKeys = 5;
constexpr std::string_view kFirstPrompt = "Your command, ";

struct Run {
  bool ok = false;
  double ms = 0;
  std::string screen;  // what the caller received
  int keys = 0;        // prompts answered
  int exit_code = -1;
  long max_rss_kb = 0;
};

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The end of the first prompt in what the caller has received, or npos.
size_t FirstPromptEnd(std::string_view screen) {
  size_t start = screen.find(kFirstPrompt);
  if (start == std::string_view::npos) return start;
  size_t close = screen.find("] ", start + kFirstPrompt.size());
  return close == std::string_view::npos ? close : close + 2;
}

// Whether the caller's screen ends in a prompt: a question's "] " or the "<MORE>" pause
// (whose brackets and word come in different colours, so sequences stand between them).
bool EndsInPrompt(std::string_view screen) {
  if (screen.ends_with("] ")) return true;
  if (!screen.ends_with(">")) return false;
  size_t more = screen.rfind("MORE");
  return more != std::string_view::npos && screen.size() - more <= 16;
}

struct Child {
  Pty pty;
  pid_t pid = -1;
  Clock::time_point started;
};

// Starts program in the game directory, with the pty slave as its terminal. KELVARN.DAT
// is removed first, so every run is a first visit of the day.
void Start(Child& child, const std::string& program, const std::vector<std::string>& args,
           const ScratchDir& game, int stderr_fd) {
  ::unlink(game.File("KELVARN.DAT").c_str());
  SpawnOptions options;
  options.cwd = game.path;
  options.args = args;
  options.stdin_fd = child.pty.slave;
  options.stdout_fd = child.pty.slave;
  options.stderr_fd = stderr_fd;
  options.controlling_tty = child.pty.slave;
  child.started = Clock::now();
  child.pid = Spawn(program, options);
  // Only the child holds the slave now, so its exit shows as a hang-up on the master.
  child.pty.CloseSlave();
}

enum class Arrival { kData, kHangUp, kQuiet };

// Reads what has arrived into *screen.
Arrival ReadSome(int master, std::string* screen, int timeout_ms) {
  for (;;) {
    pollfd p{master, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Arrival::kQuiet;
    char buf[4096];
    ssize_t n = r < 0 ? -1 : ::read(master, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Arrival::kHangUp;
    screen->append(buf, static_cast<size_t>(n));
    return Arrival::kData;
  }
}

// Waits for the child's end on a pidfd, which turns readable the moment the child has
// ended, so a quick run is timed to its real end with no polling step; after
// kPromptTimeoutMs the child is killed, so a hung run cannot hang the benchmark.
void Reap(Child& child, Run& run) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, kPromptTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (r == 0) ::kill(child.pid, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.max_rss_kb = usage.ru_maxrss;
}

// Spawn to first prompt; then the caller hangs up and the child is reaped.
Run RunToFirstPrompt(const std::string& program, const std::vector<std::string>& args,
                     const ScratchDir& game, int stderr_fd) {
  Run run;
  Child child;
  Start(child, program, args, game, stderr_fd);
  size_t end = std::string::npos;
  while (end == std::string::npos &&
         ReadSome(child.pty.master, &run.screen, kPromptTimeoutMs) == Arrival::kData) {
    end = FirstPromptEnd(run.screen);
  }
  run.ms = MsBetween(child.started, Clock::now());
  if (end != std::string::npos) run.screen.resize(end);
  child.pty.CloseMaster();
  Reap(child, run);
  run.ok = end != std::string::npos && run.exit_code == 0;
  return run;
}

// Spawn to exit, answering every prompt with Enter.
Run RunWholeVisit(const std::string& program, const std::vector<std::string>& args,
                  const ScratchDir& game, int stderr_fd) {
  Run run;
  Child child;
  Start(child, program, args, game, stderr_fd);
  size_t answered_at = 0;
  Arrival arrival;
  while ((arrival = ReadSome(child.pty.master, &run.screen, kPromptTimeoutMs)) == Arrival::kData) {
    if (run.screen.size() > answered_at && EndsInPrompt(run.screen)) {
      WriteAll(child.pty.master, "\r");
      answered_at = run.screen.size();
      ++run.keys;
    }
  }
  Reap(child, run);
  run.ms = MsBetween(child.started, Clock::now());
  run.ok = arrival == Arrival::kHangUp && run.exit_code == 0;
  return run;
}

int Fail(const char* what, const Run& run, const ScratchDir& work) {
  std::fprintf(stderr, "%s (exit code %d, %zu bytes received)\n%s\n", what, run.exit_code,
               run.screen.size(), work.Read("stderr").c_str());
  return 1;
}

}  // namespace

int main() {
  const std::string kelvarn = BuiltProgram("kelvarn");
  const std::string floor = BuiltProgram("startup_floor");
  for (const std::string& program : {kelvarn, floor}) {
    if (::access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "%s is not built\n", program.c_str());
      return 1;
    }
  }
  ScratchDir game;
  ScratchDir work;  // outside the game directory, which the module lists by name
  DropFileLines drop{.display_mode = 5, .com_port = 1, .baud_rate = 38400};
  WriteSampleGameDir(game.path, 1, drop);
  int stderr_fd = ::open(work.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  // One run first: its screen up to the prompt is what the floor sends.
  Run first = RunToFirstPrompt(kelvarn, {"1"}, game, stderr_fd);
  if (!first.ok) return Fail("kelvarn never showed its first prompt", first, work);
  const std::string screen_file = work.File("screen");
  work.Write("screen", first.screen);

  std::vector<double> module_ms, floor_ms;
  for (int i = 0; i < kStartupRuns; ++i) {
    Run m = RunToFirstPrompt(kelvarn, {"1"}, game, stderr_fd);
    if (!m.ok || m.screen != first.screen) return Fail("kelvarn's first screen differed", m, work);
    Run f = RunToFirstPrompt(floor, {"1", screen_file}, game, stderr_fd);
    if (!f.ok || f.screen != first.screen) return Fail("the floor's screen differed", f, work);
    module_ms.push_back(m.ms);
    floor_ms.push_back(f.ms);
  }

  std::vector<double> visit_ms;
  long visit_rss_kb = 0;
  for (int i = 0; i < kVisitRuns; ++i) {
    Run v = RunWholeVisit(kelvarn, {"1"}, game, stderr_fd);
    if (!v.ok || v.keys != kVisitKeys) return Fail("the visit did not end as it should", v, work);
    visit_ms.push_back(v.ms);
    visit_rss_kb = std::max(visit_rss_kb, v.max_rss_kb);
  }
  Run floor_visit = RunWholeVisit(floor, {"1", screen_file}, game, stderr_fd);
  if (!floor_visit.ok) return Fail("the floor did not end", floor_visit, work);
  ::close(stderr_fd);

  double module_startup = Median(module_ms), floor_startup = Median(floor_ms);
  std::printf("%-40s kelvarn %.2f ms, floor %.2f ms, ratio %.2f (medians of %d)\n",
              "(a) start-up to first prompt", module_startup, floor_startup,
              module_startup / floor_startup, kStartupRuns);
  std::printf("%-40s %.2f ms (median of %d, %d prompts)\n", "(b) whole visit, Enter at every prompt",
              Median(visit_ms), kVisitRuns, kVisitKeys);
  std::printf("%-40s %.1f MiB, floor %.1f MiB (ru_maxrss)\n", "(d) peak memory of a visit",
              visit_rss_kb / 1024.0, floor_visit.max_rss_kb / 1024.0);
  return 0;
}
