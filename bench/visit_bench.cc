// One visit of the module against the floor (visit_floor, a small C program that reads
// the same files, puts the terminal in raw mode and writes each screen in one write),
// measured side by side in one run. The game directory is set up for a remote call on
// node 1 with no terminal probe (display mode 5); every run starts without KELVARN.DAT,
// so the player is let in.
//
//   start-up        spawn to the arrival of the first prompt, medians of alternated runs;
//                   kelvarn as installed (-static-pie) and a dynamic build of it
//   whole visit     spawn to exit, Enter at every prompt; also over TCP, to the end of
//                   the connection (what the caller waits for, the output's drain included)
//   system calls    from the exec to the first wait (the first prompt), under ptrace
//   caller writes   write calls to the caller's terminal in a visit, and their bytes
//   TCP segments    data segments the caller receives in a visit on a TCP link
//                   (TCP_NODELAY set), from TCP_INFO on the caller's socket
//   console writes  write calls to the sysop's terminal (CONSOLE) in a visit
//   peak memory     VmHWM at the end of a visit
//   directory scans listings of the game directory read in a visit, and visits per
//                   second with 1000 other files in it
//
// The floor's screens are the module's own, captured in a first traced visit.
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/drive.h"
#include "bench/support/table.h"
#include "bench/support/trace.h"
#include "tests/support/game_dir.h"

namespace {

constexpr int kTimedRuns = 101;
constexpr int kTcpRuns = 11;
constexpr int kThroughputVisits = 40;
constexpr int kOtherFiles = 1000;

struct Programs {
  std::string kelvarn, dynamic_kelvarn, floor;
};

struct Game {
  ScratchDir dir;
  std::vector<std::string> config;
  explicit Game(std::vector<std::string> config_lines = {}) : config(std::move(config_lines)) {
    DropFileLines drop{.display_mode = 5, .com_port = 1, .baud_rate = 38400};
    WriteSampleGameDir(dir.path, 1, drop, config);
  }
  void NewDay() const { ::unlink(dir.File("KELVARN.DAT").c_str()); }
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "visit_bench: %s\n", what.c_str());
  std::exit(1);
}

// A traced visit on a pseudo-terminal.
TracedRun TraceOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const Game& game) {
  game.NewDay();
  Pty pty;
  TraceOptions options;
  options.spawn.cwd = game.dir.path;
  options.spawn.args = args;
  options.spawn.stdin_fd = pty.slave;
  options.spawn.stdout_fd = pty.slave;
  options.spawn.controlling_tty = pty.slave;
  options.caller_fd = pty.master;
  options.link_name = pty.slave_path;
  TracedRun run = TraceRun(program, options);
  if (!run.ok) Fail(program + " did not end its traced visit as it should");
  return run;
}

// A TCP connection on the loopback: the caller's end and the program's, both with
// TCP_NODELAY, as telnet servers and clients set it.
struct TcpLink {
  int caller = -1;
  int program_side = -1;
  TcpLink() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Fail("no TCP listener");
    }
    caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("no TCP connection");
    }
    program_side = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    int on = 1;
    ::setsockopt(program_side, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~TcpLink() {
    ::close(caller);
    if (program_side >= 0) ::close(program_side);
  }
  SpawnOptions Spawning(const Game& game, const std::vector<std::string>& args) const {
    SpawnOptions options;
    options.cwd = game.dir.path;
    options.args = args;
    options.stdin_fd = program_side;
    options.stdout_fd = program_side;
    return options;
  }
};

// A traced visit over TCP; the data segments the caller received.
long SegmentsOverTcp(const std::string& program, const std::vector<std::string>& args,
                     const Game& game) {
  game.NewDay();
  TcpLink tcp;
  TraceOptions options;
  options.spawn = tcp.Spawning(game, args);
  options.caller_fd = tcp.caller;
  options.link_name = DescriptorName(::getpid(), tcp.program_side);
  TracedRun run = TraceRun(program, options);
  if (!run.ok) Fail(program + " did not end its visit over TCP as it should");
  tcp_info info{};
  socklen_t size = sizeof info;
  ::getsockopt(tcp.caller, IPPROTO_TCP, TCP_INFO, &info, &size);
  return info.tcpi_data_segs_in;
}

// Spawn to exit over TCP, Enter at every prompt (the end includes the drain).
double VisitOverTcpMs(const std::string& program, const std::vector<std::string>& args,
                      const Game& game) {
  game.NewDay();
  TcpLink tcp;
  auto start = BenchClock::now();
  pid_t pid = Spawn(program, tcp.Spawning(game, args));
  ::close(tcp.program_side);
  tcp.program_side = -1;
  std::string screen;
  size_t answered_at = 0;
  for (;;) {
    pollfd p{tcp.caller, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) Fail("a visit over TCP stalled");
    char buf[4096];
    ssize_t n = ::read(tcp.caller, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
    if (screen.size() > answered_at && EndsInPrompt(screen)) {
      WriteAll(tcp.caller, "\r");
      answered_at = screen.size();
    }
  }
  if (WaitForExit(pid, 10000) != 0) Fail("a visit over TCP did not end as it should");
  return MsSince(start);
}

// The traced visit with the sysop's terminal as CONSOLE; its write calls and bytes.
WriteCount ConsoleWrites(const std::string& program) {
  Pty console;
  std::atomic<bool> stop{false};
  std::thread window([&] {  // the sysop's window reads all the while
    char buf[8192];
    while (!stop) {
      pollfd p{console.master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(console.master, buf, sizeof buf) <= 0) ::usleep(20000);
    }
  });
  Game game({"CONSOLE " + console.slave_path});
  TracedRun run = TraceOnTerminal(program, {"1"}, game);
  stop = true;
  window.join();
  return run.writes[console.slave_path];
}

// Whole visits one after another: visits per second.
double VisitsPerSecond(const std::string& program, const Game& game) {
  auto start = BenchClock::now();
  for (int i = 0; i < kThroughputVisits; ++i) {
    game.NewDay();
    if (!RunWholeVisit(program, {"1"}, game.dir.path).ok) Fail("a throughput visit failed");
  }
  return kThroughputVisits / (MsSince(start) / 1000);
}

}  // namespace

int main() {
  Programs p{RequireBuilt("kelvarn"), RequireBuilt("dynamic_kelvarn"), RequireBuilt("visit_floor")};
  Game game;

  // The module's visit first: its screens become the floor's.
  TracedRun module = TraceOnTerminal(p.kelvarn, {"1"}, game);
  ScratchDir screens;
  for (size_t i = 0; i < module.screens.size(); ++i) {
    screens.Write("screen." + std::to_string(i), module.screens[i]);
  }
  TracedRun floor = TraceOnTerminal(p.floor, {"1", screens.path}, game);
  if (floor.screens != module.screens) Fail("the floor's screens differ from the module's");

  std::vector<double> startup[3], visit[2];
  const std::string* programs[3] = {&p.kelvarn, &p.dynamic_kelvarn, &p.floor};
  for (int i = 0; i < kTimedRuns; ++i) {
    for (int which = 0; which < 3; ++which) {
      std::vector<std::string> args = {"1"};
      if (which == 2) args.push_back(screens.path);
      game.NewDay();
      DrivenRun run = RunToFirstPrompt(*programs[which], args, game.dir.path);
      if (!run.ok || run.screen != module.screens[0]) {
        Fail(*programs[which] + ": first screen differed (exit " + std::to_string(run.exit_code) +
             ", " + std::to_string(run.screen.size()) + " of " +
             std::to_string(module.screens[0].size()) + " bytes)");
      }
      startup[which].push_back(run.ms);
    }
    for (int which = 0; which < 2; ++which) {
      std::vector<std::string> args = {"1"};
      if (which == 1) args.push_back(screens.path);
      game.NewDay();
      DrivenRun run = RunWholeVisit(which == 0 ? p.kelvarn : p.floor, args, game.dir.path);
      if (!run.ok) Fail("a timed visit did not end as it should");
      visit[which].push_back(run.ms);
    }
  }

  std::vector<double> tcp_visit[2];
  for (int i = 0; i < kTcpRuns; ++i) {
    tcp_visit[0].push_back(VisitOverTcpMs(p.kelvarn, {"1"}, game));
    tcp_visit[1].push_back(VisitOverTcpMs(p.floor, {"1", screens.path}, game));
  }
  long module_segments = SegmentsOverTcp(p.kelvarn, {"1"}, game);
  long floor_segments = SegmentsOverTcp(p.floor, {"1", screens.path}, game);
  WriteCount console = ConsoleWrites(p.kelvarn);

  Game crowded;
  for (int i = 0; i < kOtherFiles; ++i) crowded.dir.Write("OTHER" + std::to_string(i) + ".TXT", "");
  TracedRun crowded_run = TraceOnTerminal(p.kelvarn, {"1"}, crowded);
  double plain_rate = VisitsPerSecond(p.kelvarn, game);
  double crowded_rate = VisitsPerSecond(p.kelvarn, crowded);

  const WriteCount& module_link = module.link;
  const WriteCount& floor_link = floor.link;

  double m_start = Median(startup[0]), d_start = Median(startup[1]), f_start = Median(startup[2]);
  std::printf("| measure | kelvarn | floor | ratio | goal |\n|---|---|---|---|---|\n");
  Row("start-up to the first prompt (-static-pie)", Format("%.2f ms", m_start),
      Format("%.2f ms", f_start), Format("%.2f", m_start / f_start),
      Goal("<= 1.05", m_start <= 1.05 * f_start));
  Row("start-up, kelvarn linked dynamically", Format("%.2f ms", d_start), Format("%.2f ms", f_start),
      Format("%.2f", d_start / f_start), "");
  double m_visit = Median(visit[0]), f_visit = Median(visit[1]);
  Row("whole visit, Enter at every prompt", Format("%.2f ms", m_visit), Format("%.2f ms", f_visit),
      Format("%.2f", m_visit / f_visit), "");
  double m_tcp = Median(tcp_visit[0]), f_tcp = Median(tcp_visit[1]);
  Row("whole visit over TCP, to the end of the connection", Format("%.2f ms", m_tcp),
      Format("%.2f ms", f_tcp), Format("%.2f", m_tcp / f_tcp), "");
  Row("system calls to the first prompt",
      std::to_string(module.syscalls_to_first_wait) + " (" +
          std::to_string(module.sigactions_to_first_wait) + " rt_sigaction)",
      std::to_string(floor.syscalls_to_first_wait) + " (" +
          std::to_string(floor.sigactions_to_first_wait) + " rt_sigaction)",
      Format("%.2f", 1.0 * module.syscalls_to_first_wait / floor.syscalls_to_first_wait), "");
  Row("write calls to the caller per visit",
      std::to_string(module_link.calls) + " (" + std::to_string(module_link.bytes) + " bytes, " +
          std::to_string(module.key_waits) + " key waits)",
      std::to_string(floor_link.calls) + " (" + std::to_string(floor_link.bytes) + " bytes)",
      Format("%.2f", 1.0 * module_link.calls / floor_link.calls),
      Goal("<= key waits + 2", module_link.calls <= module.key_waits + 2));
  Row("TCP data segments per visit (TCP_NODELAY)", std::to_string(module_segments),
      std::to_string(floor_segments), Format("%.2f", 1.0 * module_segments / floor_segments), "");
  Row("write calls to the sysop's console per visit",
      std::to_string(console.calls) + " (" + std::to_string(console.bytes) + " bytes)",
      std::to_string(module.key_waits + 1) + " screens", "", "one per screen");
  Row("peak resident memory of a visit (VmHWM)", Format("%.2f MiB", module.peak_rss_kb / 1024.0),
      Format("%.2f MiB", floor.peak_rss_kb / 1024.0),
      Format("%.2f", 1.0 * module.peak_rss_kb / floor.peak_rss_kb),
      Goal("<= 1.5", module.peak_rss_kb <= 1.5 * floor.peak_rss_kb));
  Row("directory scans per visit", std::to_string(module.dir_scans) + " (" +
          std::to_string(crowded_run.dir_scans) + " with 1000 other files)",
      std::to_string(floor.dir_scans), "", "0 for names as spelled");
  Row("visits per second, one after another", Format("%.0f", plain_rate) + ", " +
          Format("%.0f", crowded_rate) + " with 1000 other files",
      "", Format("%.2f", crowded_rate / plain_rate), "");
  return 0;
}
