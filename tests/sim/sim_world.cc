/*
 * Drives the simulation: it puts its own functions into the host interface's seams, starts a
 * thread for each visit and lets one of them run at a time. A run that yields queues itself with a
 * due time, and Switch moves the virtual clock on and releases the run due first. A run that ends
 * starts its node's next visit before it hands on the baton, so an empty queue means the round is
 * over, and done_ then wakes the thread in RunAll. World state has no mutex, because only the
 * holder of the baton touches it.
 */
#include "tests/sim/sim_world.h"

#include <cstring>
#include <sstream>

#include "hostio/dos_error.h"
#include "hostio/file_guard.h"
#include "hostio/file_syscalls.h"
#include "hostio/local_notice.h"
#include "hostio/monotonic_clock.h"
#include "hostio/socket_syscalls.h"
#include "tests/sim/sim_checks.h"
#include "tests/sim/sim_visit.h"

namespace {

World* g_world = nullptr;  // the one world running in this process
// Set by RunThread once the run has the baton; the seams' plain functions take no run, so they
// find theirs here.
thread_local Run* t_run = nullptr;

// 2027-03-01 00:00 UTC, a little before the day's end as the seed moves it.
constexpr int64_t kWallStartS = 1803859200;
constexpr int64_t kRunGapUs = 2000;

// The seams' entries: each hands the call to the world and the run of this thread.
int SimOpen(const char* p, int f, mode_t m) { return World::Current().Open(p, f, m); }
ssize_t SimRead(int fd, void* d, size_t n) { return World::Current().Read(fd, d, n, 0, false); }
ssize_t SimPread(int fd, void* d, size_t n, off_t o) { return World::Current().Read(fd, d, n, o, true); }
ssize_t SimWrite(int fd, const void* d, size_t n) { return World::Current().Write(fd, d, n, 0, false); }
ssize_t SimPwrite(int fd, const void* d, size_t n, off_t o) { return World::Current().Write(fd, d, n, o, true); }
int SimFtruncate(int fd, off_t n) { return World::Current().Ftruncate(fd, n); }
int SimFstat(int fd, struct stat* st) { return World::Current().Fstat(fd, st); }
int SimClose(int fd) { return World::Current().Close(fd); }
int SimRename(const char* a, const char* b) { return World::Current().Rename(a, b); }
int SimUnlink(const char* p) { return World::Current().Unlink(p); }
int SimLstat(const char* p, struct stat* st) { return World::Current().Stat(p, st, false); }
int SimStat(const char* p, struct stat* st) { return World::Current().Stat(p, st, true); }
DIR* SimOpendir(const char* p) { return World::Current().Opendir(p); }
dirent* SimReaddir(DIR* d) { return World::Current().Readdir(d); }
int SimClosedir(DIR* d) { return World::Current().Closedir(d); }
void SimRewinddir(DIR* d) { World::Current().Rewinddir(d); }
ssize_t SimReadlink(const char* p, char* t, size_t n) { return World::Current().Readlink(p, t, n); }
int SimAccess(const char* p, int how) { return World::Current().Access(p, how); }
off_t SimLseek(int fd, off_t o, int w) { return World::Current().Lseek(fd, o, w); }
int SimStatusFlags(int, int) { return 0; }
int SimFsync(int) { return 0; }
char* SimRealpath(const char* p, char* out) {
  // strncpy leaves no terminator when the path fills the count, hence the next line; out must have
  // room for 4096 bytes.
  std::strncpy(out, p, 4095);
  out[4095] = '\0';
  return out;
}
char* SimGetcwd(char* buffer, size_t size) {
  // A size equal to the path's length is refused too, as the terminator needs one byte more.
  if (size <= std::strlen(kGameDirPath)) return nullptr;
  std::strcpy(buffer, kGameDirPath);
  return buffer;
}
int SimSocket(int, int, int) { return World::Current().Socket(); }
int SimBind(int fd, const sockaddr* a, socklen_t n) { return World::Current().Bind(fd, a, n); }
ssize_t SimSendTo(int fd, const void* d, size_t n, int, const sockaddr* a, socklen_t l) {
  return World::Current().SendTo(fd, d, n, a, l);
}
ssize_t SimSendMsg(int fd, const msghdr* m, int) { return World::Current().SendMsg(fd, m); }
ssize_t SimRecvMsg(int fd, msghdr* m, int) { return World::Current().RecvMsg(fd, m); }
// Each run is a process of its own: its id is the run's number, from 1000.
pid_t SimPid() { return static_cast<pid_t>(1000 + World::CurrentRun().id); }
void SimGuardWait(void* world, int fd, int ms) { static_cast<World*>(world)->GuardWait(fd, ms); }
int64_t SimGuardClock() { return World::Current().MonotonicMsOf(World::CurrentRun()); }
time_t SimWallClock() { return World::Current().WallSecondsOf(World::CurrentRun()); }
void SimReport(void* world, const std::string& text) { static_cast<World*>(world)->NoteReport(text); }
void SimNotice(void* world, const std::string& text) {
  static_cast<World*>(world)->NoteReport("notice: " + text);
}

// Puts the simulator into every seam for a world's life, and the real calls back after.
struct Seams {
  explicit Seams(World* world) {
    FileSyscalls& s = Sys();
    // Filled by position, so the order must match the members of FileSyscalls: SimStat, for one,
    // stands after SimRewinddir and not beside SimLstat.
    s = FileSyscalls{SimOpen, SimRead, SimPread, SimWrite, SimPwrite, SimFtruncate, SimFstat,
                     SimClose, SimRename, SimUnlink, SimLstat, SimOpendir, SimReaddir,
                     SimClosedir, SimRewinddir, SimStat, SimReadlink, SimAccess, SimLseek,
                     SimStatusFlags, SimFsync, SimRealpath, SimGetcwd};
    Sockets() = SocketSyscalls{SimSocket, SimBind, SimSendTo, SimSendMsg, SimRecvMsg, SimClose, SimPid};
    // Each setter hands back what was installed before, which the destructor puts in again.
    wait = SetGuardWait(GuardWait{SimGuardWait, world});
    clock = SetGuardClock(SimGuardClock);
    wall = SetWallClockForTests(SimWallClock);
    report = SetErrorReportSink(ErrorReportSink{SimReport, world});
    notice = SetLocalNoticeSink(LocalNoticeSink{SimNotice, world});
  }
  ~Seams() {
    Sys() = RealFileSyscalls();
    Sockets() = RealSocketSyscalls();
    SetGuardWait(wait);
    SetGuardClock(clock);
    SetWallClockForTests(wall);
    SetErrorReportSink(report);
    SetLocalNoticeSink(notice);
  }
  GuardWait wait;
  GuardClock clock;
  WallClockForTests wall;
  ErrorReportSink report;
  LocalNoticeSink notice;
};

}  // namespace

World& World::Current() { return *g_world; }
Run& World::CurrentRun() { return *t_run; }

World::World(const Config& config, bool trace, std::ostream* out)
    : config_(config), trace_(trace), out_(out), rng_(config.seed * 0xa0761d6478bd642full + 5),
      server_(config.lax, config.sorted_listing) {
  // Stream 1 is for the machines, stream 2 for the files, and the runs' streams start at 100, so
  // no two share a number.
  Rng setup = rng_.Stream(1);
  wall_start_ns_ = (kWallStartS + setup.Between(0, 86399)) * 1000000000ll;
  for (int m = 0; m < config_.machines; ++m) {
    mono_base_ms_.push_back(setup.Between(1000, 100000000));
    refusal_errno_.push_back(setup.OneIn(2) ? EPERM : ENOENT);
    if (config_.Has(Fault::kClockSkew) && setup.OneIn(2)) {
      clock_steps_.emplace_back(setup.Between(0, 20000000), static_cast<int>(setup.Between(-3600, 3600)));
    } else {
      // A time of -1 marks a clock that never steps; WallSecondsOf tests for it.
      clock_steps_.emplace_back(-1, 0);
    }
  }
  checks_ = std::make_unique<Checks>(*this);
}

// Defined here, where Checks is a complete type: the header only declares it, and unique_ptr needs
// the whole type to delete it.
World::~World() = default;

// Each machine counts from a base of its own, so values from two machines can't be compared. With
// a base of 5000 and now_us_ at 12345678 the answer is 5000 + 12345 = 17345.
int64_t World::MonotonicMsOf(const Run& run) const {
  return mono_base_ms_[static_cast<size_t>(run.machine)] + now_us_ / 1000;
}

int64_t World::WallNs() const {
  // The wall clock runs faster than virtual time when a day is set short: with day_seconds at 3600
  // the factor is 24, so one virtual second moves it 24 seconds.
  return wall_start_ns_ + now_us_ * 1000 * (86400 / config_.day_seconds);
}

time_t World::WallSecondsOf(const Run& run) const {
  size_t m = static_cast<size_t>(run.machine);
  int64_t s = WallNs() / 1000000000 + config_.offsets_s[m];
  // The step applies from its moment on and may be negative, so a machine's wall clock can jump
  // back, unlike its monotonic one.
  if (clock_steps_[m].first >= 0 && now_us_ >= clock_steps_[m].first) s += clock_steps_[m].second;
  return static_cast<time_t>(s);
}

void World::Schedule(Run& run, int64_t at_us) {
  // The set sorts by time, then by the random number, then by id. The run keeps its own key,
  // because WakeWaiters needs exactly that key to take the entry out again.
  run.queued = std::make_tuple(at_us, rng_.Next(), run.id);
  run.is_queued = true;
  queue_.insert(run.queued);
}

// Called by the holder of the baton; self is null when the caller won't wait for another turn, as
// with a run that has ended or the thread in RunAll.
void World::Switch(Run* self) {
  if (queue_.empty()) {
    done_.release();
    return;
  }
  auto first = queue_.begin();
  int64_t at = std::get<0>(*first);
  Run* next = runs_.at(std::get<2>(*first));
  // The entry must be gone before the release below, after which the next run may change the queue
  // at once.
  queue_.erase(first);
  next->is_queued = false;
  // The clock never goes back, even for an entry whose time has passed.
  if (at > now_us_) now_us_ = at;
  // The caller is itself due first, so it keeps the baton and no semaphore is touched.
  if (next == self) return;
  next->go.release();
  if (self) self->go.acquire();
}

void World::Yield(Run& run, int64_t for_us) {
  Schedule(run, now_us_ + for_us);
  Switch(&run);
}

void World::WakeWaiters(int socket) {
  for (auto& [id, run] : runs_) {
    if (run->wait_socket != socket || !run->is_queued) continue;
    // The old entry, due at the end of the wait, goes first; left in, it would give the run a
    // second turn. Clearing wait_socket keeps a later call from waking it again.
    queue_.erase(run->queued);
    run->wait_socket = -1;
    Schedule(*run, now_us_ + 5);
  }
}

// Called by RunAll, or by EndRun on the thread of the node's run before.
Run* World::StartRun(int node, int machine, bool faultless) {
  Run* run = new Run;
  run->id = next_run_++;
  run->node = node;
  run->machine = machine;
  run->faultless = faultless;
  run->rng = rng_.Stream(static_cast<uint64_t>(run->id) + 100);
  run->started_us = now_us_;
  // Null for a node's first run, as the map makes an empty entry.
  run->previous = last_of_node_[node];
  last_of_node_[node] = run;
  runs_[run->id] = run;
  // The thread blocks on go straight away, so it touches nothing until Switch picks it.
  run->thread = std::thread(&World::RunThread, this, run);
  Schedule(*run, now_us_ + run->rng.Between(1, kRunGapUs));
  return run;
}

void World::RunThread(Run* run) {
  run->go.acquire();
  t_run = run;
  if (run->previous) {
    // A thread can't join itself, so each run joins the one before it. That one has already handed
    // on the baton and has only to return, so the wait can't deadlock.
    run->previous->thread.join();
    delete run->previous;
    run->previous = nullptr;
  }
  run->started_us = now_us_;
  try {
    RunVisit(*this, *run);
  } catch (const SimCrash&) {
  }
  EndRun(*run);
  Switch(nullptr);
}

void World::EndRun(Run& run) {
  // The check comes before the descriptors are closed, so it sees what the run left open.
  if (!run.crashed) checks_->AtRunEnd(run);
  for (auto& [fd, entry] : run.fds) {
    if (entry.kind == FdEntry::Kind::kFile) server_.Close(entry.ino);
    if (entry.kind == FdEntry::Kind::kSocket) sockets_.Release(entry.socket);
  }
  run.fds.clear();
  if (!run.faultless) ++visits_done_;
  runs_.erase(run.id);
  // Counts down to zero: with 3 visits the first two ends start another run and the third doesn't.
  // The new run is queued before this one calls Switch, so the queue isn't taken for finished
  // between them.
  if (!run.faultless && --visits_left_[run.node] > 0) StartRun(run.node, run.machine, false);
}

void World::Crash(Run& run) {
  run.crashed = true;
  crashed_runs_.insert(run.id);
  last_stall_us_ = now_us_;
  for (auto& [fd, entry] : run.fds) {
    if (entry.kind == FdEntry::Kind::kFile) server_.Close(entry.ino);
    if (entry.kind == FdEntry::Kind::kSocket) sockets_.Release(entry.socket);
  }
  // Emptied here, so EndRun doesn't close the same files a second time.
  run.fds.clear();
  TraceLine("crash run " + std::to_string(run.id));
  throw SimCrash{};
}

void World::Pause(Run& run, int64_t us) {
  // Kept apart, so that time in the scene can be told from time spent on the files.
  run.paused_us += us;
  run.calls_since_wait = 0;
  Yield(run, us);
}

void World::NoteReport(const std::string& text) {
  Run& run = CurrentRun();
  run.reports.push_back(text);
  TraceLine("report run " + std::to_string(run.id) + ": " + text);
}

void World::SaveEnded(Run& run, bool returned, bool undone) { checks_->SaveEnded(run, returned, undone); }
void World::MarkReturned(Run& run) { checks_->MarkReturned(run); }

// Only the last run of each node is left to join, as every earlier one was joined by its
// successor.
void World::JoinLastRuns() {
  for (auto& [node, run] : last_of_node_) {
    if (!run) continue;
    run->thread.join();
    delete run;
    run = nullptr;
  }
}

Outcome World::RunAll() {
  // Installed before any thread starts and, as a local, taken out only on return, when all threads
  // are joined.
  Seams seams(this);
  g_world = this;
  SetUpFiles();
  for (int node = 0; node < config_.nodes; ++node) {
    visits_left_[node] = config_.visits;
    StartRun(node, node % config_.machines, false);
  }
  // Passes the baton to the first run and returns at once; the acquire then blocks until a run
  // finds the queue empty.
  Switch(nullptr);
  done_.acquire();
  JoinLastRuns();
  checks_->AtEndOfNodes();
  // A node of the first machine, with no faults, comes after them all: it must find
  // the directory usable within the stale age, whatever the others left.
  StartRun(config_.nodes, 0, true);
  // The second round uses done_ again, which the first acquire brought back to zero.
  Switch(nullptr);
  done_.acquire();
  JoinLastRuns();
  checks_->AtEnd();
  g_world = nullptr;
  outcome_.visits = visits_done_;
  outcome_.trace_hash = hash_;
  return outcome_;
}

// Runs before any run exists, so it calls the server directly, with no latency or faults.
void World::SetUpFiles() {
  Rng setup = rng_.Stream(2);
  std::string bytes;
  for (int k = 0; k < config_.players; ++k) {
    PlayerRecord record;
    std::string name = "Player " + std::to_string(k);
    for (size_t i = 0; i < name.size(); ++i) record.bytes[1 + i] = static_cast<uint8_t>(name[i]);
    // The name is stored with its length in front: "Player 12" gives 9 in byte 0 and the text from
    // byte 1.
    record.bytes[0] = static_cast<uint8_t>(name.size());
    for (RecordField field : kRewardFields) RaiseField(record, field, static_cast<int>(setup.Between(0, 20)));
    // Kept as the starting state; the array has 150 places, so config_.players must not exceed
    // that.
    initial_[k] = record;
    bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
  }
  server_.SetNow(WallNs(), now_us_);
  server_.MakeFile(kPlayerFileName, bytes);
  if (config_.register_elsewhere) {
    server_.MakeLink(kRegisterFileName, std::string(kElsewherePath) + "/" + kRegisterFileName);
  }
}
