// The file-system and socket calls of the simulated machines: each client's view of the
// server, the faults a seed injects, the trace line and the latency of every call.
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

constexpr int kShort = -1;
constexpr int kDoneThenError = -2;
constexpr int kCreateEexist = -3;
constexpr long kMostCallsWithoutWait = 5000;

const char* CallName(CallKind kind) {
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

std::string SocketName(const sockaddr* a, socklen_t length) {
  size_t n = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  return std::string(reinterpret_cast<const sockaddr_un*>(a)->sun_path, n);
}

int Failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

std::string World::Normalized(const std::string& path) const {
  // The guard's probe of the directory is named after the process and a real clock.
  size_t at = path.find(".kelvarn-probe.");
  return at == std::string::npos ? path : path.substr(0, at) + ".kelvarn-probe.*";
}

void World::TraceLine(const std::string& line) {
  for (unsigned char c : line) {
    hash_ ^= c;
    hash_ *= 1099511628211ull;
  }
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
  if (++run.calls_since_wait == kMostCallsWithoutWait) {
    checks_->Broke("no-spin", "run " + std::to_string(run.id) + " made " +
                                  std::to_string(kMostCallsWithoutWait) + " calls without a wait");
  }
  if (run.faultless || !MayDieAt(kind)) return true;
  if (config_.Has(Fault::kStall) && run.rng.OneIn(static_cast<uint64_t>(config_.fault_rate))) {
    int64_t ms = run.rng.Between(60, 1500);
    if (ms >= kStaleMs) {
      run.long_stall_call = run.call_index;
      stalled_runs_.insert(run.id);
    }
    last_stall_us_ = now_us_ + ms * 1000;
    TraceLine("stall run " + std::to_string(run.id) + " " + std::to_string(ms) + " ms before " + CallName(kind) + " " + Normalized(path));
    Yield(run, ms * 1000);
  }
  if (config_.Has(Fault::kCrashBefore) && run.rng.OneIn(static_cast<uint64_t>(config_.fault_rate) * 4)) {
    Crash(run);
  }
  server_.SetNow(WallNs(), now_us_);
  return true;
}

std::optional<int> World::FaultFor(Run& run, CallKind kind) {
  if (run.faultless || kind == CallKind::kSocket || kind == CallKind::kWait) return std::nullopt;
  uint64_t rate = static_cast<uint64_t>(config_.fault_rate);
  auto strikes = [&](Fault f) { return config_.Has(f) && run.rng.OneIn(rate); };
  std::optional<int> fault;
  bool data = kind == CallKind::kRead || kind == CallKind::kWrite;
  if (kind != CallKind::kSeek && kind != CallKind::kClosedir) {
    if (strikes(Fault::kEio)) fault = EIO;
    else if (strikes(Fault::kEstale)) fault = ESTALE;
    else if (strikes(Fault::kEtimedout)) fault = ETIMEDOUT;
    else if (strikes(Fault::kEintr) && Interruptible(kind)) fault = EINTR;
  }
  if (!fault && data && strikes(Fault::kShortCount)) fault = kShort;
  if (!fault && kind == CallKind::kWrite && strikes(Fault::kEnospc)) fault = ENOSPC;
  if (!fault && (Writes(kind) || kind == CallKind::kCreate || kind == CallKind::kUnlink ||
                 kind == CallKind::kClose) && strikes(Fault::kDoneThenError)) {
    fault = kDoneThenError;
  }
  if (!fault && kind == CallKind::kCreate && strikes(Fault::kCreateEexist)) fault = kCreateEexist;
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
  int64_t grain = client == Client::kSshfs ? 1000000000ll : 1;
  if (config_.lax) grain = 2000000000ll;
  int64_t mtime = inode.mtime_ns / grain * grain;
  int64_t ctime = client == Client::kSshfs ? mtime : inode.ctime_ns / grain * grain;
  st->st_mtim = timespec{static_cast<time_t>(mtime / 1000000000), static_cast<long>(mtime % 1000000000)};
  st->st_ctim = timespec{static_cast<time_t>(ctime / 1000000000), static_cast<long>(ctime % 1000000000)};
  st->st_atim = st->st_mtim;
}

int World::NewFd(Run& run, FdEntry entry) {
  int fd = 3;
  while (run.fds.count(fd)) ++fd;
  run.fds.emplace(fd, std::move(entry));
  return fd;
}

int World::Open(const char* p, int flags, mode_t mode) {
  Run& run = CurrentRun();
  std::string path(p);
  bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  CallKind kind = exclusive ? CallKind::kCreate : CallKind::kOpen;
  if (!Begin(run, kind, path)) return Failed(EIO);
  if (flags & O_CREAT) Forget(run, path);
  std::optional<int> fault = FaultFor(run, kind);
  int error = 0;
  int fd = -1;
  if (fault && *fault > 0) {
    error = *fault;
  } else {
    uint64_t ino = 0;
    error = server_.Open(path, flags, mode, run.id, ino);
    Client client = config_.clients[static_cast<size_t>(run.machine)];
    if (error == EEXIST && exclusive && client == Client::kSshfs) error = refusal_errno_[static_cast<size_t>(run.machine)];
    if (error == EEXIST && exclusive && client == Client::kSmb) error = EACCES;
    if (!error && fault && (*fault == kCreateEexist || *fault == kDoneThenError)) {
      server_.Close(ino);
      error = *fault == kCreateEexist ? EEXIST : EIO;
    } else if (!error) {
      if (exclusive) checks_->Created(run, path);
      checks_->OnAccess(run, ino);
      FdEntry entry;
      entry.ino = ino;
      entry.flags = flags;
      if (flags & O_APPEND) entry.offset = static_cast<off_t>(server_.Inode(ino)->bytes.size());
      fd = NewFd(run, std::move(entry));
    }
  }
  Finish(run, kind, path, fd, error);
  errno = error;
  return fd;
}

ssize_t World::Read(int fd, void* data, size_t size, off_t offset, bool positioned) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return Failed(run.crashed ? EIO : EBADF);
  if (!Begin(run, CallKind::kRead, "")) return Failed(EIO);
  FdEntry& entry = run.fds.at(fd);
  std::optional<int> fault = FaultFor(run, CallKind::kRead);
  if (positioned && fault == EINTR) fault.reset();  // a pread of a regular file is not cut short
  ssize_t n = -1;
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (!OpenedFor(entry.flags, false)) {
    error = EBADF;
  } else {
    checks_->BeforeRead(run, entry.ino);
    size_t want = fault && *fault == kShort && size > 1 ? size / 2 : size;
    n = server_.Read(entry.ino, positioned ? offset : entry.offset, data, want);
    if (n < 0) {
      error = static_cast<int>(-n);
      n = -1;
    } else if (!positioned) {
      entry.offset += n;
    }
  }
  Finish(run, CallKind::kRead, "fd " + std::to_string(fd), n, error);
  errno = error;
  return n;
}

ssize_t World::Write(int fd, const void* data, size_t size, off_t offset, bool positioned) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return Failed(run.crashed ? EIO : EBADF);
  if (!Begin(run, CallKind::kWrite, "")) return Failed(EIO);
  FdEntry& entry = run.fds.at(fd);
  std::optional<int> fault = FaultFor(run, CallKind::kWrite);
  ssize_t n = -1;
  int error = 0;
  off_t at = positioned ? offset : entry.offset;
  if (!OpenedFor(entry.flags, true)) {
    error = EBADF;
  } else if (fault && *fault > 0) {
    checks_->BeforeWrite(run, entry.ino, at, data, size, false);
    error = *fault;
  } else {
    checks_->BeforeWrite(run, entry.ino, at, data, size, true);
    size_t put = fault && *fault == kShort && size > 1 ? size / 2 : size;
    n = server_.Write(entry.ino, at, data, put);
    if (n < 0) {
      error = static_cast<int>(-n);
      n = -1;
    } else {
      if (!positioned) entry.offset += n;
      if (fault && *fault == kDoneThenError) {
        error = EIO;
        n = -1;
      }
    }
  }
  Finish(run, CallKind::kWrite, "fd " + std::to_string(fd), n, error);
  errno = error;
  return n;
}

int World::Ftruncate(int fd, off_t size) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return Failed(run.crashed ? EIO : EBADF);
  if (!Begin(run, CallKind::kTruncate, "")) return Failed(EIO);
  uint64_t ino = run.fds.at(fd).ino;
  std::optional<int> fault = FaultFor(run, CallKind::kTruncate);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (!OpenedFor(run.fds.at(fd).flags, true)) {
    error = EINVAL;
  } else {
    checks_->BeforeTruncate(run, ino, size);
    error = server_.Truncate(ino, size);
    if (!error && fault && *fault == kDoneThenError) error = EIO;
  }
  Finish(run, CallKind::kTruncate, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Fstat(int fd, struct stat* st) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return Failed(run.crashed ? EIO : EBADF);
  if (!Begin(run, CallKind::kFstat, "")) return Failed(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kFstat);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (SimInode* inode = server_.Inode(run.fds.at(fd).ino)) {
    FillStat(run, *inode, st);
  } else {
    error = ESTALE;
  }
  Finish(run, CallKind::kFstat, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Close(int fd) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end()) return Failed(run.crashed ? EIO : EBADF);
  if (it->second.kind == FdEntry::Kind::kSocket) {
    sockets_.Release(it->second.socket);
    run.fds.erase(it);
    Finish(run, CallKind::kSocket, "close fd " + std::to_string(fd), 0, 0);
    return 0;
  }
  if (!Begin(run, CallKind::kClose, "")) return Failed(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kClose);
  // A close releases the descriptor whatever it answers.
  server_.Close(run.fds.at(fd).ino);
  run.fds.erase(fd);
  int error = fault ? (*fault > 0 ? *fault : EIO) : 0;
  Finish(run, CallKind::kClose, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Rename(const char* from, const char* to) {
  Run& run = CurrentRun();
  std::string path = std::string(from) + " " + to;
  if (!Begin(run, CallKind::kRename, path)) return Failed(EIO);
  Forget(run, from);
  Forget(run, to);
  std::optional<int> fault = FaultFor(run, CallKind::kRename);
  int error = fault && *fault > 0 ? *fault : 0;
  if (!error) {
    // SMB renames over a name as a delete and a rename.
    if (config_.clients[static_cast<size_t>(run.machine)] == Client::kSmb) {
      uint64_t gone;
      checks_->BeforeUnlink(run, to);
      server_.Unlink(to, gone);
    }
    error = server_.Rename(from, to);
  }
  Finish(run, CallKind::kRename, path, error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Unlink(const char* p) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kUnlink, path)) return Failed(EIO);
  Forget(run, path);
  std::optional<int> fault = FaultFor(run, CallKind::kUnlink);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else {
    checks_->BeforeUnlink(run, path);
    uint64_t removed = 0;
    error = server_.Unlink(path, removed);
    if (!error) run.lock_taken.erase(path);
    if (!error && fault && *fault == kDoneThenError) error = EIO;
  }
  if (error && error != EINTR && error != ENOENT) checks_->UnlinkFailed(run, path);
  Finish(run, CallKind::kUnlink, path, error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Stat(const char* p, struct stat* st, bool follow) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kLook, path)) return Failed(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kLook);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (auto cached = look_cache_.find({run.machine, path});
             config_.lax && !follow && cached != look_cache_.end() && cached->second.until_us > now_us_) {
    error = cached->second.error;
    if (!error) *st = cached->second.st;
  } else {
    SimInode* inode = nullptr;
    if (follow) {
      inode = server_.Resolve(path, error);
    } else {
      std::optional<FileServer::Where> where = server_.Locate(path);
      inode = where ? server_.Find(*where) : nullptr;
      if (!inode) error = ENOENT;
    }
    if (inode) FillStat(run, *inode, st);
    if (!follow) run.last_look[path] = inode ? inode->ino : 0;
    if (config_.lax && !follow) {
      CachedLook look;
      look.error = error;
      if (inode) look.st = *st;
      look.until_us = now_us_ + run.rng.Between(1000000, 3000000);
      look_cache_[{run.machine, path}] = look;
    }
  }
  Finish(run, CallKind::kLook, path, error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

DIR* World::Opendir(const char* p) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kOpendir, path)) {
    errno = EIO;
    return nullptr;
  }
  std::optional<int> fault = FaultFor(run, CallKind::kOpendir);
  std::optional<FileServer::Where> where = server_.Locate(path);
  int error = fault && *fault > 0 ? *fault : (!where || !where->name.empty()) ? ENOTDIR : 0;
  DIR* dir = nullptr;
  if (!error) {
    FdEntry entry;
    entry.kind = FdEntry::Kind::kDir;
    entry.dir = where->dir;
    entry.stream = std::make_unique<SimDirStream>();
    entry.stream->names = server_.List(where->dir);
    dir = reinterpret_cast<DIR*>(entry.stream.get());
    NewFd(run, std::move(entry));
  }
  Finish(run, CallKind::kOpendir, path, dir ? 0 : -1, error);
  errno = error;
  return dir;
}

namespace {

FdEntry* StreamEntry(Run& run, DIR* dir, int* fd_out = nullptr) {
  for (auto& [fd, entry] : run.fds) {
    if (entry.kind == FdEntry::Kind::kDir && reinterpret_cast<DIR*>(entry.stream.get()) == dir) {
      if (fd_out) *fd_out = fd;
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

dirent* World::Readdir(DIR* dir) {
  Run& run = CurrentRun();
  FdEntry* entry = StreamEntry(run, dir);
  if (!entry || !Begin(run, CallKind::kReaddir, ".")) {
    errno = EBADF;
    return nullptr;
  }
  std::optional<int> fault = FaultFor(run, CallKind::kReaddir);
  entry = StreamEntry(run, dir);  // the run may have stalled; the table is its own still
  SimDirStream& s = *entry->stream;
  dirent* result = nullptr;
  int error = fault && *fault > 0 ? *fault : 0;
  std::string name;
  if (!error && s.next < s.names.size()) {
    name = s.names[s.next++];
    std::memset(&s.entry, 0, sizeof s.entry);
    std::snprintf(s.entry.d_name, sizeof s.entry.d_name, "%s", name.c_str());
    s.entry.d_type = DT_UNKNOWN;
    result = &s.entry;
  }
  Finish(run, CallKind::kReaddir, name, result ? 1 : error ? -1 : 0, error);
  errno = error;
  return result;
}

int World::Closedir(DIR* dir) {
  Run& run = CurrentRun();
  int fd = -1;
  if (!StreamEntry(run, dir, &fd)) return Failed(EBADF);
  run.fds.erase(fd);
  return 0;
}

void World::Rewinddir(DIR* dir) {
  Run& run = CurrentRun();
  FdEntry* entry = StreamEntry(run, dir);
  if (!entry) return;
  entry->stream->names = server_.List(entry->dir);
  entry->stream->next = 0;
}

ssize_t World::Readlink(const char* p, char* target, size_t size) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kReadlink, path)) return Failed(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kReadlink);
  int error = fault && *fault > 0 ? *fault : 0;
  ssize_t n = -1;
  if (!error) {
    std::optional<FileServer::Where> where = server_.Locate(path);
    SimInode* inode = where ? server_.Find(*where) : nullptr;
    if (!inode) {
      error = ENOENT;
    } else if (inode->kind != SimInode::Kind::kLink) {
      error = EINVAL;
    } else {
      n = static_cast<ssize_t>(std::min(size, inode->target.size()));
      std::memcpy(target, inode->target.data(), static_cast<size_t>(n));
    }
  }
  Finish(run, CallKind::kReadlink, path, n, error);
  errno = error;
  return n;
}

int World::Access(const char* p, int) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kAccess, path)) return Failed(EIO);
  int error = 0;
  SimInode* inode = server_.Resolve(path, error);
  if (inode) error = 0;
  Finish(run, CallKind::kAccess, path, error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

off_t World::Lseek(int fd, off_t offset, int whence) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return Failed(EBADF);
  SimInode* inode = server_.Inode(it->second.ino);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? it->second.offset
                                                           : static_cast<off_t>(inode ? inode->bytes.size() : 0);
  it->second.offset = base + offset;
  return it->second.offset;
}

int World::Socket() {
  Run& run = CurrentRun();
  if (run.crashed) return Failed(EMFILE);
  FdEntry entry;
  entry.kind = FdEntry::Kind::kSocket;
  entry.socket = sockets_.Create(run.machine);
  int fd = NewFd(run, std::move(entry));
  Finish(run, CallKind::kSocket, "socket", fd, 0);
  return fd;
}

int World::Bind(int fd, const sockaddr* address, socklen_t length) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return Failed(EBADF);
  std::string name = SocketName(address, length);
  int error = sockets_.Bind(it->second.socket, name);
  Finish(run, CallKind::kSocket, "bind " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

ssize_t World::SendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t length) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return Failed(EBADF);
  std::string name = SocketName(to, length);
  int target = -1;
  int error = sockets_.Send(run.machine, name,
                            SimMessage{std::string(static_cast<const char*>(data), size), {}}, target);
  if (!error) WakeWaiters(target);
  Finish(run, CallKind::kSocket, "sendto " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : static_cast<ssize_t>(size);
}

ssize_t World::SendMsg(int fd, const msghdr* message) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return Failed(EBADF);
  std::string name = SocketName(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
  SimMessage m;
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    m.bytes.append(static_cast<const char*>(message->msg_iov[i].iov_base), message->msg_iov[i].iov_len);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(message), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      auto p = run.fds.find(passed);
      if (p == run.fds.end() || p->second.kind != FdEntry::Kind::kSocket) {
        for (int s : m.passed) sockets_.Release(s);
        return Failed(EBADF);
      }
      sockets_.AddRef(p->second.socket);
      m.passed.push_back(p->second.socket);
    }
  }
  size_t size = m.bytes.size();
  int target = -1;
  int error = sockets_.Send(run.machine, name, std::move(m), target);
  if (!error) WakeWaiters(target);
  Finish(run, CallKind::kSocket, "sendmsg " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : static_cast<ssize_t>(size);
}

ssize_t World::RecvMsg(int fd, msghdr* message) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return Failed(EBADF);
  SimMessage m;
  if (!sockets_.Receive(it->second.socket, m)) return Failed(EAGAIN);
  message->msg_flags = 0;
  size_t room = message->msg_iovlen ? message->msg_iov[0].iov_len : 0;
  size_t n = std::min(room, m.bytes.size());
  if (n) std::memcpy(message->msg_iov[0].iov_base, m.bytes.data(), n);
  if (n < m.bytes.size()) message->msg_flags |= MSG_TRUNC;
  size_t control_room = message->msg_controllen;
  message->msg_controllen = 0;
  if (!m.passed.empty()) {
    if (CMSG_SPACE(sizeof(int) * m.passed.size()) > control_room) {
      message->msg_flags |= MSG_CTRUNC;
      for (int s : m.passed) sockets_.Release(s);
    } else {
      message->msg_controllen = CMSG_SPACE(sizeof(int) * m.passed.size());
      cmsghdr* c = CMSG_FIRSTHDR(message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * m.passed.size());
      for (size_t i = 0; i < m.passed.size(); ++i) {
        FdEntry entry;
        entry.kind = FdEntry::Kind::kSocket;
        entry.socket = m.passed[i];
        int got = NewFd(run, std::move(entry));
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &got, sizeof got);
      }
    }
  }
  Finish(run, CallKind::kSocket, "recvmsg", static_cast<long>(n), 0);
  return static_cast<ssize_t>(n);
}

void World::GuardWait(int watch_fd, int timeout_ms) {
  Run& run = CurrentRun();
  run.calls_since_wait = 0;
  if (run.crashed) return;
  if (!run.faultless && !run.in_handlers && config_.Has(Fault::kOrderlyEnd) &&
      run.rng.OneIn(std::max<uint64_t>(static_cast<uint64_t>(config_.fault_rate) / 20, 2))) {
    TraceLine("end run " + std::to_string(run.id) + " at a wait (an ending signal)");
    EndModule(0);
  }
  int socket = -1;
  if (auto it = run.fds.find(watch_fd); it != run.fds.end() && it->second.kind == FdEntry::Kind::kSocket) {
    socket = it->second.socket;
  }
  Finish(run, CallKind::kWait, std::to_string(timeout_ms) + " ms", 0, 0);
  if (socket >= 0 && sockets_.Readable(socket)) return;
  run.wait_socket = socket;
  Yield(run, int64_t{timeout_ms} * 1000);
  run.wait_socket = -1;
}
