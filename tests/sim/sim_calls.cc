// The machinery of every simulated call: each client's latency and view of an inode,
// the faults a seed injects, where a run may stop or die, and the trace line.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "tests/sim/sim_checks.h"
#include "tests/sim/sim_world.h"

namespace {

constexpr long kMostCallsWithoutWait = 5000;

const char* CallName(CallKind kind) {
  // Indexed by the value of CallKind, so the names must follow its order and grow with it; a kind
  // added at the end without a name would read past the array.
  static constexpr const char* kNames[] = {
      "open", "create", "read", "write", "truncate", "fstat", "close", "rename", "unlink",
      "look", "opendir", "readdir", "closedir", "readlink", "access", "seek", "socket", "wait"};
  return kNames[static_cast<int>(kind)];
}

// The calls a signal may cut short and that the file layer asks again; a write or a
// look at an open file on a regular file is not interrupted.
bool Interruptible(CallKind k) {
  return k == CallKind::kOpen || k == CallKind::kCreate || k == CallKind::kLook ||
         k == CallKind::kOpendir || k == CallKind::kReaddir || k == CallKind::kUnlink ||
         k == CallKind::kRead;
}

bool Writes(CallKind k) { return k == CallKind::kWrite || k == CallKind::kTruncate; }

// Where a run may die or stop: never inside a destructor (std::uncaught_exceptions says
// so while an end unwinds) and never at a close, which destructors make.
bool MayDieAt(CallKind k) {
  return std::uncaught_exceptions() == 0 && k != CallKind::kClose && k != CallKind::kClosedir &&
         k != CallKind::kSeek && k != CallKind::kSocket && k != CallKind::kWait;
}

}  // namespace
std::string World::Normalized(const std::string& path) const {
  // The guard's probe of the directory is named after the process and a real clock.
  size_t at = path.find(".kelvarn-probe.");
  // The directory part stays and the rest goes: a/.kelvarn-probe.12.34 becomes a/.kelvarn-probe.*,
  // so trace lines, and the hash over them, agree between processes.
  return at == std::string::npos ? path : path.substr(0, at) + ".kelvarn-probe.*";
}

void World::TraceLine(const std::string& line) {
  for (unsigned char c : line) {
    hash_ ^= c;
    hash_ *= 1099511628211ull;
  }
  // The line end is hashed as well, so ab then c differs from a then bc. The hash is complete
  // before the trace switch is looked at, so writing the trace cannot change it.
  hash_ ^= '\n';
  hash_ *= 1099511628211ull;
  if (trace_ && out_) *out_ << line << '\n';
}

int64_t World::Latency(Run& run) {
  switch (config_.clients[static_cast<size_t>(run.machine)]) {
    case Client::kLocal: return run.rng.Between(2, 8);
    case Client::kNfs: return run.rng.Between(150, 400);
    case Client::kSshfs: return run.rng.Between(250, 700);
    case Client::kSmb: return run.rng.Between(200, 500);
  }
  return 1;
}

bool World::Begin(Run& run, CallKind kind, const std::string& path) {
  if (run.crashed) return false;
  ++run.call_index;
  // Tested for equality, not for more, so that one long stretch is reported once.
  if (++run.calls_since_wait == kMostCallsWithoutWait) {
    checks_->Broke("no-spin", "run " + std::to_string(run.id) + " made " +
                                  std::to_string(kMostCallsWithoutWait) + " calls without a wait");
  }
  if (run.faultless || !MayDieAt(kind)) return true;
  if (config_.Has(Fault::kStall) && run.rng.OneIn(static_cast<uint64_t>(config_.fault_rate))) {
    int64_t ms = run.rng.Between(60, 1500);
    // This is the end of the stall, not its start: a 60 ms stall at 1000000 gives 1060000.
    // Checks::AtRunEnd compares it with a run's start to decide whether exit code 33 is excused.
    last_stall_us_ = now_us_ + ms * 1000;
    TraceLine("stall run " + std::to_string(run.id) + " " + std::to_string(ms) + " ms before " + CallName(kind) + " " + Normalized(path));
    Yield(run, ms * 1000);
  }
  if (config_.Has(Fault::kCrashBefore) && run.rng.OneIn(static_cast<uint64_t>(config_.fault_rate) * 4)) {
    Crash(run);
  }
  // Time may have moved in the stall, so the server gets the present time before the call acts on
  // it.
  server_.SetNow(WallNs(), now_us_);
  return true;
}

std::optional<int> World::FaultFor(Run& run, CallKind kind) {
  if (run.faultless || kind == CallKind::kSocket || kind == CallKind::kWait) return std::nullopt;
  uint64_t rate = static_cast<uint64_t>(config_.fault_rate);
  // A fault the configuration lacks draws no random number, because Has is tested first. The order
  // of the tests below fixes the order of the draws, so a new or moved test can change what
  // existing seeds do.
  auto strikes = [&](Fault f) { return config_.Has(f) && run.rng.OneIn(rate); };
  std::optional<int> fault;
  bool data = kind == CallKind::kRead || kind == CallKind::kWrite;
  if (kind != CallKind::kSeek && kind != CallKind::kClosedir) {
    if (strikes(Fault::kEio)) fault = EIO;
    else if (strikes(Fault::kEstale)) fault = ESTALE;
    else if (strikes(Fault::kEtimedout)) fault = ETIMEDOUT;
    else if (strikes(Fault::kEintr) && Interruptible(kind)) fault = EINTR;
  }
  // At most one fault strikes a call: each test from here on is passed over once one is set.
  if (!fault && data && strikes(Fault::kShortCount)) fault = kFaultShort;
  if (!fault && kind == CallKind::kWrite && strikes(Fault::kEnospc)) fault = ENOSPC;
  if (!fault && (Writes(kind) || kind == CallKind::kCreate || kind == CallKind::kUnlink ||
                 kind == CallKind::kClose) && strikes(Fault::kDoneThenError)) {
    fault = kFaultDoneThenError;
  }
  if (!fault && kind == CallKind::kCreate && strikes(Fault::kCreateEexist)) fault = kFaultCreateEexist;
  // An EINTR is left out because the file layer asks again. The others are recorded, and the
  // checks then excuse this run's error exit or a lock it leaves behind.
  if (fault && *fault != EINTR) {
    ++run.error_faults;
    faulted_runs_.insert(run.id);
  }
  return fault;
}

void World::Finish(Run& run, CallKind kind, const std::string& path, long result, int error) {
  char line[512];
  std::snprintf(line, sizeof line, "%lld.%06lld m%d n%d r%d %s %s -> %ld %s",
                static_cast<long long>(now_us_ / 1000000), static_cast<long long>(now_us_ % 1000000),
                run.machine, run.node, run.id, CallName(kind), Normalized(path).c_str(), result,
                error ? strerrorname_np(error) : "");
  TraceLine(line);
  if (kind == CallKind::kSocket || kind == CallKind::kWait) return;
  if (!run.faultless && MayDieAt(kind) && config_.Has(Fault::kCrashAfter) &&
      run.rng.OneIn(static_cast<uint64_t>(config_.fault_rate) * 4)) {
    Crash(run);
  }
  Yield(run, Latency(run));
}

void World::FillStat(const Run& run, const SimInode& inode, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  st->st_dev = static_cast<dev_t>(inode.dev);
  st->st_ino = static_cast<ino_t>(inode.ino);
  mode_t kind = inode.kind == SimInode::Kind::kDir ? S_IFDIR
                : inode.kind == SimInode::Kind::kLink ? S_IFLNK : S_IFREG;
  st->st_mode = kind | inode.mode;
  st->st_nlink = static_cast<nlink_t>(inode.links);
  st->st_size = static_cast<off_t>(inode.kind == SimInode::Kind::kLink ? inode.target.size()
                                                                      : inode.bytes.size());
  Client client = config_.clients[static_cast<size_t>(run.machine)];
  // Times are rounded down to the grain: over sshfs 1700000000 ns reads as 1000000000. Two changes
  // within one grain then show the same time.
  int64_t grain = client == Client::kSshfs ? 1000000000ll : 1;
  // The lax setting overrides the client, so every machine sees steps of two seconds: 3700000000
  // ns reads as 2000000000.
  if (config_.lax) grain = 2000000000ll;
  int64_t mtime = inode.mtime_ns / grain * grain;
  // Over sshfs the change time repeats the modification time, so a change that moves only ctime
  // does not show in either.
  int64_t ctime = client == Client::kSshfs ? mtime : inode.ctime_ns / grain * grain;
  st->st_mtim = timespec{static_cast<time_t>(mtime / 1000000000), static_cast<long>(mtime % 1000000000)};
  st->st_ctim = timespec{static_cast<time_t>(ctime / 1000000000), static_cast<long>(ctime % 1000000000)};
  st->st_atim = st->st_mtim;
}

int World::NewFd(Run& run, FdEntry entry) {
  // Takes the lowest free number from 3, above the standard streams. Numbers belong to the run's
  // own table, so two runs may hold the same one, and a number taken out of the table is used
  // again.
  int fd = 3;
  while (run.fds.count(fd)) ++fd;
  run.fds.emplace(fd, std::move(entry));
  return fd;
}
