/*
 * Runs a program on a pseudo-terminal, plays the caller at its prompts and times it.
 * RunToFirstPrompt and RunWholeVisit each start the child, read from the master until a prompt or
 * the hang-up, then reap it; the single steps can also be called directly to drive several
 * children at once. Caller carries the state between steps: received bytes gather in its screen,
 * and prompts are recognised in that text.
 */
#include "bench/support/drive.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Bounds each silence between reads, and the wait for the child's end, separately, so a visit that
// keeps sending may last longer.
constexpr int kBoundMs = 10000;
constexpr std::string_view kFirstPrompt = "Your command, ";

}  // namespace

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the middle two:
// 1, 2, 4, 10 gives 3.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MsSince(BenchClock::time_point from) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - from).count();
}

bool EndsInPrompt(std::string_view screen) {
  if (screen.ends_with("] ")) return true;
  if (!screen.ends_with(">")) return false;
  // The brackets and the word come in different colours, so sequences stand between.
  size_t more = screen.rfind("MORE");
  // Counted from the M to the end: the word and the > take 5 bytes, which leaves up to 11 for
  // sequences.
  return more != std::string_view::npos && screen.size() - more <= 16;
}

size_t FirstPromptEnd(std::string_view screen) {
  size_t start = screen.find(kFirstPrompt);
  if (start == std::string_view::npos) return start;
  // Searching after the opening words passes over any earlier "] ". In "Your command, Ann [E] "
  // the bracket is at 20 and the result is 22.
  size_t close = screen.find("] ", start + kFirstPrompt.size());
  return close == std::string_view::npos ? close : close + 2;
}

void StartCaller(Caller& caller, const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, int stderr_fd) {
  SpawnOptions options;
  options.cwd = cwd;
  options.args = args;
  options.stdin_fd = caller.pty.slave;
  options.stdout_fd = caller.pty.slave;
  options.stderr_fd = stderr_fd;
  options.controlling_tty = caller.pty.slave;
  caller.started = BenchClock::now();
  caller.pid = Spawn(program, options);
  // Only the child holds the slave now, so its end shows as a hang-up on the master.
  caller.pty.CloseSlave();
}

Arrival ReadSome(Caller& caller, int timeout_ms) {
  for (;;) {
    pollfd p{caller.pty.master, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Arrival::kQuiet;
    char buf[4096];
    ssize_t n = r < 0 ? -1 : ::read(caller.pty.master, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // On Linux the master reads EIO once the slave is closed and its output drained, so an error
    // here is the normal end.
    if (n <= 0) return Arrival::kHangUp;
    caller.screen.append(buf, static_cast<size_t>(n));
    return Arrival::kData;
  }
}

void AnswerPrompt(Caller& caller) {
  // After a reply the screen still ends in the old prompt; asking for growth past answered_at
  // keeps it from getting a second key.
  if (caller.screen.size() > caller.answered_at && EndsInPrompt(caller.screen)) {
    size_t next = static_cast<size_t>(caller.keys);
    WriteAll(caller.pty.master, next < caller.answers.size()
                                    ? std::string_view(caller.answers).substr(next, 1)
                                    : std::string_view("\r"));
    caller.answered_at = caller.screen.size();
    ++caller.keys;
  }
}

// A pidfd turns readable the moment the child has ended, so a quick run is timed to its
// real end with no polling step.
int ReapCaller(Caller& caller) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, caller.pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, kBoundMs)) < 0 && errno == EINTR) {
    }
    if (r == 0) ::kill(caller.pid, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  while (::waitpid(caller.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the bound gives 128 + 9 = 137, which cannot pass for a normal end.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

DrivenRun RunToFirstPrompt(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, int stderr_fd) {
  DrivenRun run;
  Caller caller;
  StartCaller(caller, program, args, cwd, stderr_fd);
  size_t end = std::string::npos;
  while (end == std::string::npos && ReadSome(caller, kBoundMs) == Arrival::kData) {
    end = FirstPromptEnd(caller.screen);
  }
  run.ms = MsSince(caller.started);
  if (end != std::string::npos) caller.screen.resize(end);
  run.screen = caller.screen;
  // Hangs up before reaping; otherwise the program would sit waiting for a key until the bound
  // killed it.
  caller.pty.CloseMaster();
  run.exit_code = ReapCaller(caller);
  run.ok = end != std::string::npos && run.exit_code == 0;
  return run;
}

DrivenRun RunWholeVisit(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd, int stderr_fd, std::string_view answers) {
  DrivenRun run;
  Caller caller;
  caller.answers = answers;
  StartCaller(caller, program, args, cwd, stderr_fd);
  Arrival arrival;
  while ((arrival = ReadSome(caller, kBoundMs)) == Arrival::kData) AnswerPrompt(caller);
  run.exit_code = ReapCaller(caller);
  run.ms = MsSince(caller.started);
  run.screen = caller.screen;
  run.keys = caller.keys;
  // A silence that outlasts the bound fails the run, even if the child then exits with 0.
  run.ok = arrival == Arrival::kHangUp && run.exit_code == 0;
  return run;
}

std::string RequireBuilt(std::string_view name) {
  std::string path = BuiltProgram(name);
  if (::access(path.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s is not built\n", path.c_str());
    std::exit(1);
  }
  return path;
}
