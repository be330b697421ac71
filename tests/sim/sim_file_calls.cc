// The file-system calls of the simulated machines, each carried out by the server as
// its client sees it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tests/sim/sim_checks.h"
#include "tests/sim/sim_world.h"

// Like most calls here it goes through Begin, then FaultFor, then the server, then Finish. When
// Begin returns false the caller gets EIO and the server is not asked.
int World::Open(const char* p, int flags, mode_t mode) {
  Run& run = CurrentRun();
  std::string path(p);
  bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  CallKind kind = exclusive ? CallKind::kCreate : CallKind::kOpen;
  if (!Begin(run, kind, path)) return FailWith(EIO);
  if (flags & O_CREAT) Forget(run, path);
  std::optional<int> fault = FaultFor(run, kind);
  int error = 0;
  int fd = -1;
  // A fault above zero is an errno to answer in place of the call. Special kinds such as
  // kFaultShort are told apart further down, so their values must not be positive, or they would
  // be handed out as an errno.
  if (fault && *fault > 0) {
    error = *fault;
  } else {
    uint64_t ino = 0;
    error = server_.Open(path, flags, mode, run.id, ino);
    Client client = config_.clients[static_cast<size_t>(run.machine)];
    // Clients word a refused exclusive create differently: sshfs gives the errno held for its
    // machine and SMB gives EACCES, so a caller on those machines may not see EEXIST.
    if (error == EEXIST && exclusive && client == Client::kSshfs) error = refusal_errno_[static_cast<size_t>(run.machine)];
    if (error == EEXIST && exclusive && client == Client::kSmb) error = EACCES;
    if (!error && fault && (*fault == kFaultCreateEexist || *fault == kFaultDoneThenError)) {
      // The file has been opened, and perhaps made, but the caller gets no descriptor to close.
      // The server's opening is therefore ended here, while a file that was made stays in the
      // directory.
      server_.Close(ino);
      error = *fault == kFaultCreateEexist ? EEXIST : EIO;
    } else if (!error) {
      if (exclusive) checks_->Created(run, path);
      checks_->OnAccess(run, ino);
      FdEntry entry;
      entry.ino = ino;
      entry.flags = flags;
      // The end is looked up once, at the open; Write then goes on from the entry's own offset.
      if (flags & O_APPEND) entry.offset = static_cast<off_t>(server_.Inode(ino)->bytes.size());
      fd = NewFd(run, std::move(entry));
    }
  }
  Finish(run, kind, path, fd, error);
  // Set after Finish, so that nothing done there can change the errno the caller sees. Success
  // sets it to 0.
  errno = error;
  return fd;
}

// A socket or directory stream is refused with the same errno as a number that was not opened.
FdEntry* World::OpenFileOf(Run& run, int fd) {
  auto it = run.fds.find(fd);
  if (it != run.fds.end() && it->second.kind == FdEntry::Kind::kFile) return &it->second;
  errno = run.crashed ? EIO : EBADF;  // a dead run's descriptors are gone with it
  return nullptr;
}

ssize_t World::Read(int fd, void* data, size_t size, off_t offset, bool positioned) {
  Run& run = CurrentRun();
  if (!OpenFileOf(run, fd)) return -1;
  if (!Begin(run, CallKind::kRead, "")) return FailWith(EIO);
  // Looked up by number after Begin, so that no pointer from the check before it is held across
  // that call.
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
    // Half is rounded down, so 9 bytes become 4. A request of one byte stays whole, as a count of
    // 0 would read as the end of the file.
    size_t want = fault && *fault == kFaultShort && size > 1 ? size / 2 : size;
    n = server_.Read(entry.ino, positioned ? offset : entry.offset, data, want);
    if (n < 0) {
      // The server answers with a count or a negated errno; callers expect -1 and errno.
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
  if (!OpenFileOf(run, fd)) return -1;
  if (!Begin(run, CallKind::kWrite, "")) return FailWith(EIO);
  FdEntry& entry = run.fds.at(fd);
  std::optional<int> fault = FaultFor(run, CallKind::kWrite);
  ssize_t n = -1;
  int error = 0;
  off_t at = positioned ? offset : entry.offset;
  // Tested before the fault, so a write through a read-only descriptor gives EBADF whatever was
  // drawn, and the checks are not told of it.
  if (!OpenedFor(entry.flags, true)) {
    error = EBADF;
  } else if (fault && *fault > 0) {
    checks_->BeforeWrite(run, entry.ino, at, data, size, false);
    error = *fault;
  } else {
    // Must come before the server's write, as the rules compare the new bytes with those still in
    // the file. It is given the whole request even when the write is then cut short.
    checks_->BeforeWrite(run, entry.ino, at, data, size, true);
    size_t put = fault && *fault == kFaultShort && size > 1 ? size / 2 : size;
    n = server_.Write(entry.ino, at, data, put);
    if (n < 0) {
      error = static_cast<int>(-n);
      n = -1;
    } else {
      if (!positioned) entry.offset += n;
      // The bytes are in the file and the offset has moved, but the caller sees a plain EIO and
      // cannot tell this from a write that did nothing.
      if (fault && *fault == kFaultDoneThenError) {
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
  if (!OpenFileOf(run, fd)) return -1;
  if (!Begin(run, CallKind::kTruncate, "")) return FailWith(EIO);
  uint64_t ino = run.fds.at(fd).ino;
  std::optional<int> fault = FaultFor(run, CallKind::kTruncate);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (!OpenedFor(run.fds.at(fd).flags, true)) {
    // Linux answers EINVAL here, not the EBADF that a write through the same descriptor gets.
    error = EINVAL;
  } else {
    checks_->BeforeTruncate(run, ino, size);
    error = server_.Truncate(ino, size);
    if (!error && fault && *fault == kFaultDoneThenError) error = EIO;
  }
  Finish(run, CallKind::kTruncate, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

// Asks the server even in a lax run; the look cache serves only Stat.
int World::Fstat(int fd, struct stat* st) {
  Run& run = CurrentRun();
  if (!OpenFileOf(run, fd)) return -1;
  if (!Begin(run, CallKind::kFstat, "")) return FailWith(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kFstat);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (SimInode* inode = server_.Inode(run.fds.at(fd).ino)) {
    FillStat(run, *inode, st);
  } else {
    // An inode the server no longer has is answered as NFS answers a stale handle.
    error = ESTALE;
  }
  Finish(run, CallKind::kFstat, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Close(int fd) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end()) return FailWith(run.crashed ? EIO : EBADF);
  // Closing a socket skips Begin and draws no fault, so it succeeds whenever the descriptor is
  // there.
  if (it->second.kind == FdEntry::Kind::kSocket) {
    sockets_.Release(it->second.socket);
    run.fds.erase(it);
    Finish(run, CallKind::kSocket, "close fd " + std::to_string(fd), 0, 0);
    return 0;
  }
  if (!Begin(run, CallKind::kClose, "")) return FailWith(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kClose);
  // A close releases the descriptor whatever it answers.
  server_.Close(run.fds.at(fd).ino);
  run.fds.erase(fd);
  // A special fault is answered as EIO. As the entry is already gone, closing the same number
  // again after an error gives EBADF, unless it has been given out anew.
  int error = fault ? (*fault > 0 ? *fault : EIO) : 0;
  Finish(run, CallKind::kClose, "fd " + std::to_string(fd), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Rename(const char* from, const char* to) {
  Run& run = CurrentRun();
  std::string path = std::string(from) + " " + to;
  if (!Begin(run, CallKind::kRename, path)) return FailWith(EIO);
  Forget(run, from);
  Forget(run, to);
  std::optional<int> fault = FaultFor(run, CallKind::kRename);
  // Only errno faults act here; with a special kind the rename is carried out and its true answer
  // given.
  int error = fault && *fault > 0 ? *fault : 0;
  if (!error) {
    // SMB renames over a name as a delete and a rename.
    if (config_.clients[static_cast<size_t>(run.machine)] == Client::kSmb) {
      uint64_t gone;
      // Reported like any other delete, so that replacing a lock this way is held to the same
      // rule. The unlink's own answer is dropped, as the target need not exist, and a failing
      // rename after it does not bring the target back.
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
  if (!Begin(run, CallKind::kUnlink, path)) return FailWith(EIO);
  Forget(run, path);
  std::optional<int> fault = FaultFor(run, CallKind::kUnlink);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else {
    // Asked while the name still stands, as the check has to see which file is about to go.
    checks_->BeforeUnlink(run, path);
    uint64_t removed = 0;
    error = server_.Unlink(path, removed);
    // Follows what the server did, not what the run is told: after a delete answered with EIO the
    // lock is gone all the same.
    if (!error) run.lock_taken.erase(path);
    if (!error && fault && *fault == kFaultDoneThenError) error = EIO;
  }
  // ENOENT means nothing is left to clean up, so it is no failure. A delete that was done but
  // answered with EIO does count, as the run cannot know.
  if (error && error != EINTR && error != ENOENT) checks_->CleanUpFailed(run, path);
  Finish(run, CallKind::kUnlink, path, error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

int World::Stat(const char* p, struct stat* st, bool follow) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kLook, path)) return FailWith(EIO);
  std::optional<int> fault = FaultFor(run, CallKind::kLook);
  int error = 0;
  if (fault && *fault > 0) {
    error = *fault;
  } else if (auto cached = look_cache_.find({run.machine, path});
             config_.lax && !follow && cached != look_cache_.end() && cached->second.until_us > now_us_) {
    // Failures are cached too: a name found missing can go on looking missing to this machine for
    // up to three virtual seconds after another machine made it. Runs on one machine share the
    // cache, and an injected fault is not stored in it.
    error = cached->second.error;
    if (!error) *st = cached->second.st;
  } else {
    SimInode* inode = nullptr;
    if (follow) {
      inode = server_.Resolve(path, error);
    } else {
      // Locate and Find give the entry itself, so a link is reported as a link, where Resolve goes
      // through it.
      std::optional<FileServer::Where> where = server_.Locate(path);
      inode = where ? server_.Find(*where) : nullptr;
      if (!inode) error = ENOENT;
    }
    if (inode) FillStat(run, *inode, st);
    // Holds the inode number this run last got from the server for the name, 0 for none. An answer
    // from the cache leaves it as it was.
    if (!follow) run.last_look[path] = inode ? inode->ino : 0;
    if (config_.lax && !follow) {
      CachedLook look;
      look.error = error;
      if (inode) look.st = *st;
      look.until_us = now_us_ + run.rng.Between(1000000, 3000000);
      look_cache_[{run.machine, path}] = look;
    }
  }
  if (error && error != EINTR && error != ENOENT) checks_->CleanUpFailed(run, path);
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
  // An empty name means that the path is a directory itself; a name within one, or a path that
  // cannot be placed, gives ENOTDIR.
  int error = fault && *fault > 0 ? *fault : (!where || !where->name.empty()) ? ENOTDIR : 0;
  DIR* dir = nullptr;
  if (!error) {
    FdEntry entry;
    entry.kind = FdEntry::Kind::kDir;
    entry.dir = where->dir;
    entry.stream = std::make_unique<SimDirStream>();
    // The names are taken all at once, so files made or deleted later do not change this stream
    // until it is rewound.
    entry.stream->names = server_.List(where->dir);
    // The DIR pointer is the stream's address under another type, and StreamEntry only compares
    // it. The stream is on the heap, so the address stays good when the entry is moved into the
    // table.
    dir = reinterpret_cast<DIR*>(entry.stream.get());
    NewFd(run, std::move(entry));
  }
  Finish(run, CallKind::kOpendir, path, dir ? 0 : -1, error);
  errno = error;
  return dir;
}

namespace {

// Searches only this run's table, so a closed stream, or one of another run, gives null.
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
  // A fault leaves next where it was, so reading on after the error gives the name that was due.
  if (!error && s.next < s.names.size()) {
    name = s.names[s.next++];
    // The one entry in the stream is filled anew each time, so a returned pointer holds its name
    // only until the next read or the close.
    std::memset(&s.entry, 0, sizeof s.entry);
    std::snprintf(s.entry.d_name, sizeof s.entry.d_name, "%s", name.c_str());
    // File systems may leave the type unknown, so a caller has to look at the file itself to learn
    // it.
    s.entry.d_type = DT_UNKNOWN;
    result = &s.entry;
  }
  Finish(run, CallKind::kReaddir, name, result ? 1 : error ? -1 : 0, error);
  // Both the end of the listing and a failure return null; only errno, 0 at the end, tells them
  // apart.
  errno = error;
  return result;
}

int World::Closedir(DIR* dir) {
  Run& run = CurrentRun();
  int fd = -1;
  if (!StreamEntry(run, dir, &fd)) return FailWith(EBADF);
  // Destroys the stream with its entry, so the DIR pointer and the last dirent must not be used
  // afterwards.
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
  if (!Begin(run, CallKind::kReadlink, path)) return FailWith(EIO);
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
      // As with the real readlink, a longer target is cut to size and no terminating zero is
      // added; the caller must go by the count.
      n = static_cast<ssize_t>(std::min(size, inode->target.size()));
      std::memcpy(target, inode->target.data(), static_cast<size_t>(n));
    }
  }
  Finish(run, CallKind::kReadlink, path, n, error);
  errno = error;
  return n;
}

// The mode asked for is ignored and no fault is drawn: the answer is only whether the name,
// followed through links, leads to a file.
int World::Access(const char* p, int) {
  Run& run = CurrentRun();
  std::string path(p);
  if (!Begin(run, CallKind::kAccess, path)) return FailWith(EIO);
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
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kFile) return FailWith(EBADF);
  SimInode* inode = server_.Inode(it->second.ino);
  // A whence other than SEEK_SET and SEEK_CUR counts from the end: size 100 with offset -10 gives
  // 90. An inode the server no longer has counts as size 0.
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? it->second.offset
                                                           : static_cast<off_t>(inode ? inode->bytes.size() : 0);
  it->second.offset = base + offset;
  return it->second.offset;
}
