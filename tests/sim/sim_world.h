// One simulated run of a game directory: machines, nodes, a file server, virtual time.
//
// Each visit of a node is a run, and each run is a thread, so the real host interface
// (hostio/) runs in it as in a process of its own, with its per-thread guard state, and
// exceptions and the sanitizers work as usual. Only one thread runs at a time: it holds
// the baton. At every file-system call, wait or pause, the run gives up the baton with
// the virtual time at which it is to go on; the run due first takes it (ties broken by
// the seeded generator), the virtual clock jumps to its time, and it goes on. So a seed
// fixes every interleaving, and a replay is exact.
//
// A call is carried out by the server at the virtual moment it is made, then the caller
// waits out its client's latency. The invariants (sim_checks.cc) are checked at each
// call that changes the server and at each end of a run; a break is recorded with its
// virtual time, hard within the share's documented requirements, counted outside them.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hostio/player_record.h"
#include "hostio/visit_register.h"
#include "tests/sim/sim_config.h"
#include "tests/sim/sim_random.h"
#include "tests/sim/sim_server.h"
#include "tests/sim/sim_sockets.h"

struct Break {
  std::string invariant;  // a short name, the same for every break of that rule
  std::string detail;
  int64_t at_us = 0;
};

struct Outcome {
  long visits = 0;
  std::vector<Break> hard;  // within the documented requirements: failures
  long counted = 0;         // outside them: counted, not failed
  long windows = 0;         // the documented window of a holder stalled past the stale age
  uint64_t trace_hash = 0;
};

// A directory stream as opendir gave it (the DIR* handed out points at one).
struct SimDirStream {
  std::vector<std::string> names;
  size_t next = 0;
  dirent entry{};
};

struct FdEntry {
  enum class Kind { kFile, kDir, kSocket } kind = Kind::kFile;
  uint64_t ino = 0;
  off_t offset = 0;
  int flags = 0;
  int dir = 0;  // a directory stream's directory
  std::unique_ptr<SimDirStream> stream;
  int socket = -1;
};

// The visit's bookkeeping, which the invariants read.
struct VisitFacts {
  int record = -1;
  std::array<int, 16> gains{};  // per kRewardFields index, of the save under way
  bool saving = false;
  std::optional<std::string> record_put_back;    // what its last record write overwrote
  bool gains_on_disk = false;                     // its gains stand in the record now
  std::optional<std::string> register_put_back;  // what its last register write overwrote
  std::optional<Date> register_day_before;       // and the day that register was of
  Date day;      // the day VisitedToday ran on
  std::array<uint8_t, kRegisterPlayers> loaded{};  // the flags it found for that day
  Date mark_day;  // the day given to MarkVisited
  bool marking = false;
};

struct Run {
  int id = 0, node = 0, machine = 0;
  std::binary_semaphore go{0};
  std::thread thread;
  Rng rng{0};
  std::map<int, FdEntry> fds;
  bool crashed = false;
  bool in_handlers = false;
  bool faultless = false;   // the clean-up run
  int error_faults = 0;     // faults that may end the run with an error
  long call_index = 0;        // file-system calls begun
  std::map<std::string, long> lock_taken;  // the locks it holds: the call that made each
  std::map<std::string, uint64_t> last_look;  // per path, the inode its last look found
  int64_t started_us = 0;
  int64_t paused_us = 0;    // time in the scene, not on the files
  int wait_socket = -1;
  std::tuple<int64_t, uint64_t, int> queued{};
  bool is_queued = false;
  Run* previous = nullptr;  // the node's run before, joined when this one starts
  long calls_since_wait = 0;
  int exit_code = 0;
  bool read_short_register = false;  // found the register short, left so by a stopped run
  std::vector<std::string> reports;
  VisitFacts visit;
};

enum class CallKind { kOpen, kCreate, kRead, kWrite, kTruncate, kFstat, kClose, kRename,
                      kUnlink, kLook, kOpendir, kReaddir, kClosedir, kReadlink, kAccess,
                      kSeek, kSocket, kWait };

// World::FaultFor's answers besides an errno to fail a call with.
inline constexpr int kFaultShort = -1;          // a read or write does part of its bytes
inline constexpr int kFaultDoneThenError = -2;  // carried out, answered EIO
inline constexpr int kFaultCreateEexist = -3;   // an exclusive create made, answered EEXIST

inline int FailWith(int error) {
  errno = error;
  return -1;
}

// Thrown at the call where a run dies; no code of the run runs after it but destructors,
// whose calls then fail and change nothing.
struct SimCrash {};

class World {
 public:
  World(const Config& config, bool trace, std::ostream* out);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Outcome RunAll();

  // The world of the thread that calls (one world runs at a time in the process).
  static World& Current();
  static Run& CurrentRun();

  // The seams' entries (sim_calls.cc).
  int Open(const char* path, int flags, mode_t mode);
  ssize_t Read(int fd, void* data, size_t size, off_t offset, bool positioned);
  ssize_t Write(int fd, const void* data, size_t size, off_t offset, bool positioned);
  int Ftruncate(int fd, off_t size);
  int Fstat(int fd, struct stat* st);
  int Close(int fd);
  int Rename(const char* from, const char* to);
  int Unlink(const char* path);
  int Stat(const char* path, struct stat* st, bool follow);
  DIR* Opendir(const char* path);
  dirent* Readdir(DIR* dir);
  int Closedir(DIR* dir);
  void Rewinddir(DIR* dir);
  ssize_t Readlink(const char* path, char* target, size_t size);
  int Access(const char* path, int how);
  off_t Lseek(int fd, off_t offset, int whence);
  int Socket();
  int Bind(int fd, const sockaddr* address, socklen_t length);
  ssize_t SendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t length);
  ssize_t SendMsg(int fd, const msghdr* message);
  ssize_t RecvMsg(int fd, msghdr* message);
  void GuardWait(int watch_fd, int timeout_ms);
  int64_t MonotonicMsOf(const Run& run) const;
  time_t WallSecondsOf(const Run& run) const;

  // The visit (sim_visit.cc) tells the world what it does.
  void Pause(Run& run, int64_t us);
  Date TodayOf(const Run& run) const { return LocalDateOf(WallSecondsOf(run)); }
  void NoteReport(const std::string& text);
  void SaveEnded(Run& run, bool returned, bool undone);
  void MarkReturned(Run& run);

  const Config& config() const { return config_; }

 private:
  friend class Checks;
  // Scheduling (sim_world.cc).
  void Schedule(Run& run, int64_t at_us);
  void Switch(Run* self);   // hands the baton to the run due first
  void Yield(Run& run, int64_t for_us);
  Run* StartRun(int node, int machine, bool faultless);
  void RunThread(Run* run);
  void EndRun(Run& run);
  void Crash(Run& run);
  void WakeWaiters(int socket);
  void JoinLastRuns();
  int64_t WallNs() const;
  // Calls (sim_calls.cc).
  bool Begin(Run& run, CallKind kind, const std::string& path);
  int64_t Latency(Run& run);
  std::optional<int> FaultFor(Run& run, CallKind kind);
  void Finish(Run& run, CallKind kind, const std::string& path, long result, int error);
  void FillStat(const Run& run, const SimInode& inode, struct stat* st) const;
  int NewFd(Run& run, FdEntry entry);
  // The open file of descriptor fd, or nullptr with errno set.
  FdEntry* OpenFileOf(Run& run, int fd);
  std::string Normalized(const std::string& path) const;
  void TraceLine(const std::string& line);
  void SetUpFiles();

  Config config_;
  bool trace_;
  std::ostream* out_;
  Rng rng_;
  FileServer server_;
  SocketSpace sockets_;
  int64_t now_us_ = 0;
  int64_t wall_start_ns_ = 0;
  std::vector<int64_t> mono_base_ms_;
  std::vector<int> refusal_errno_;  // per machine: what an exclusive create of a taken name says
  std::vector<std::pair<int64_t, int>> clock_steps_;  // per machine: when and by how much
  // A lax client's cached looks: per machine and path, what the last look found, until when.
  struct CachedLook {
    int error = 0;
    struct stat st {};
    int64_t until_us = 0;
  };
  std::map<std::pair<int, std::string>, CachedLook> look_cache_;
  void Forget(const Run& run, const std::string& path) { look_cache_.erase({run.machine, path}); }
  std::set<std::tuple<int64_t, uint64_t, int>> queue_;
  std::map<int, Run*> runs_;          // alive
  std::map<int, int> visits_left_;    // per node
  std::map<int, Run*> last_of_node_;  // to join
  int next_run_ = 0;
  long visits_done_ = 0;
  int64_t last_stall_us_ = -1;        // when a stall or crash last happened
  std::set<int> crashed_runs_;
  std::set<int> faulted_runs_;
  std::binary_semaphore done_{0};
  uint64_t hash_ = 1469598103934665603ull;
  Outcome outcome_;
  std::unique_ptr<class Checks> checks_;
  PlayerRecord initial_[150];
};
