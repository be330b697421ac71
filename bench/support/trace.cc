/*
 * Steps one child process from system call to system call with ptrace and adds up what it does in
 * a TracedRun. TraceRun owns the loop: at a call's entry stop it notes the number and arguments,
 * and at the exit stop it books the result, so the two stops share pending state. FileCallCounter
 * follows the same entry and exit pairing for calls on the game directory and for lock holds. The
 * helpers above it read the tracee's memory and its /proc entries, which works because the tracee
 * stands still at the time. Key waits are answered at the entry of the poll, before the kernel
 * runs it, so the key is sent before the program starts to wait.
 */
#include "bench/support/trace.h"

#include <fcntl.h>
#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

constexpr int kCallerReadBoundMs = 2000;

// Copies from the tracee's address space without a ptrace call per word. A short copy counts as
// failure, so on true the whole of `into` is filled.
bool ReadTracee(pid_t pid, uint64_t address, void* into, size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test, and 6 is the length of "VmHWM:"; strtol skips the
    // blanks that follow and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct WaitCall {
  bool waits = false;     // a timeout other than zero
  bool for_input = false; // asks for POLLIN somewhere
};

// ppoll(fds, nfds, timeout, mask) and poll(fds, nfds, timeout_ms).
WaitCall InspectWait(pid_t pid, const uint64_t* args, bool is_ppoll) {
  WaitCall call;
  if (is_ppoll) {
    timespec timeout{};
    // A null timeout pointer makes ppoll wait without limit, so it counts as a wait. A timeout
    // that cannot be read does not.
    call.waits = args[2] == 0 || (ReadTracee(pid, args[2], &timeout, sizeof timeout) &&
                                  (timeout.tv_sec != 0 || timeout.tv_nsec != 0));
  } else {
    // poll takes an int: the cast drops the register's upper half, and a negative value, which
    // waits without limit, counts as a wait too.
    call.waits = static_cast<int>(args[2]) != 0;
  }
  // Looks at the first eight descriptors at most, which keeps the copy within `fds`; a POLLIN
  // asked for further on goes unnoticed.
  size_t count = static_cast<size_t>(std::min<uint64_t>(args[1], 8));
  pollfd fds[8];
  if (count > 0 && ReadTracee(pid, args[0], fds, count * sizeof(pollfd))) {
    for (size_t i = 0; i < count; ++i) {
      // poll ignores entries with a negative descriptor, so their events say nothing about input.
      if (fds[i].fd >= 0 && (fds[i].events & POLLIN)) call.for_input = true;
    }
  }
  return call;
}

// Reads the caller's side until `want` bytes have come in all (bounded).
void ReadCaller(int fd, size_t want, std::string* got, std::string* screen) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallerReadBoundMs);
  // `want` is a total for the run and `got` is never cleared, while the caller empties `screen` at
  // each key wait. With 500 bytes already in `got` and a `want` of 800, the loop goes on until 300
  // more have come, and those 300 make up the new screen.
  while (got->size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the loop look at the deadline again about every 50 ms while nothing
    // arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->append(buf, static_cast<size_t>(n));
    screen->append(buf, static_cast<size_t>(n));
  }
}

// A NUL-terminated string of the tracee, read page by page (a read may not cross into a
// page that is not mapped); "" when it cannot be read.
std::string ReadTraceeString(pid_t pid, uint64_t address) {
  constexpr uint64_t kPage = 4096;
  std::string text;
  while (address != 0 && text.size() < PATH_MAX) {
    char chunk[kPage];
    // Reads up to the end of the page the address lies in: at 8176 the offset is 4080, so 16 bytes
    // are read, and the next round starts on a page boundary with a full 4096.
    size_t size = static_cast<size_t>(kPage - address % kPage);
    if (!ReadTracee(pid, address, chunk, size)) return "";
    for (size_t i = 0; i < size; ++i) {
      if (chunk[i] == '\0') return text.append(chunk, i);
    }
    text.append(chunk, size);
    address += size;
  }
  // Reached for a null address, with "", or when PATH_MAX bytes or more held no NUL; the text is
  // then returned as far as it was read.
  return text;
}

std::string Readlink(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  // readlink writes no terminating NUL, so the length comes from its result. Failure gives an
  // empty string.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Each kind but kNone has its own counter in FileCalls. kNone marks a call found in neither table
// below, which the counter passes over.
enum class CallKind { kNone, kOpen, kStat, kDirRead, kUnlink, kReadWrite, kClose, kOther };

// A system call that names a path: where the path and the directory it is relative to
// (-1: the working directory) are among the arguments, and the open flags (-1: none).
struct PathCall {
  long nr;
  CallKind kind;
  int dirfd_arg;
  int path_arg;
  int flags_arg;
};

// A call is booked under one path even if it takes two: the rename rows point at the old name, the
// link and symlink rows at the new one. In the openat row, 0, 1, 2 mean directory in args[0], path
// in args[1], flags in args[2].
constexpr PathCall kPathCalls[] = {
    {SYS_open, CallKind::kOpen, -1, 0, 1},
    {SYS_creat, CallKind::kOpen, -1, 0, -1},
    {SYS_openat, CallKind::kOpen, 0, 1, 2},
    {SYS_stat, CallKind::kStat, -1, 0, -1},
    {SYS_lstat, CallKind::kStat, -1, 0, -1},
    {SYS_newfstatat, CallKind::kStat, 0, 1, -1},
    {SYS_statx, CallKind::kStat, 0, 1, -1},
    {SYS_access, CallKind::kStat, -1, 0, -1},
    {SYS_faccessat, CallKind::kStat, 0, 1, -1},
    {SYS_faccessat2, CallKind::kStat, 0, 1, -1},
    {SYS_readlink, CallKind::kStat, -1, 0, -1},
    {SYS_readlinkat, CallKind::kStat, 0, 1, -1},
    {SYS_unlink, CallKind::kUnlink, -1, 0, -1},
    {SYS_unlinkat, CallKind::kUnlink, 0, 1, -1},
    {SYS_rmdir, CallKind::kUnlink, -1, 0, -1},
    {SYS_rename, CallKind::kOther, -1, 0, -1},
    {SYS_renameat, CallKind::kOther, 0, 1, -1},
    {SYS_renameat2, CallKind::kOther, 0, 1, -1},
    {SYS_truncate, CallKind::kOther, -1, 0, -1},
    {SYS_chmod, CallKind::kOther, -1, 0, -1},
    {SYS_fchmodat, CallKind::kOther, 0, 1, -1},
    {SYS_utimensat, CallKind::kOther, 0, 1, -1},
    {SYS_mkdir, CallKind::kOther, -1, 0, -1},
    {SYS_mkdirat, CallKind::kOther, 0, 1, -1},
    {SYS_link, CallKind::kOther, -1, 1, -1},
    {SYS_linkat, CallKind::kOther, 2, 3, -1},
    {SYS_symlink, CallKind::kOther, -1, 1, -1},
    {SYS_symlinkat, CallKind::kOther, 1, 2, -1},
    {SYS_inotify_add_watch, CallKind::kOther, -1, 1, -1},
};

// A system call on a descriptor (its first argument).
struct DescriptorCall {
  long nr;
  CallKind kind;
};

constexpr DescriptorCall kDescriptorCalls[] = {
    {SYS_fstat, CallKind::kStat},         {SYS_getdents64, CallKind::kDirRead},
    {SYS_getdents, CallKind::kDirRead},   {SYS_read, CallKind::kReadWrite},
    {SYS_write, CallKind::kReadWrite},    {SYS_pread64, CallKind::kReadWrite},
    {SYS_pwrite64, CallKind::kReadWrite}, {SYS_readv, CallKind::kReadWrite},
    {SYS_writev, CallKind::kReadWrite},   {SYS_preadv, CallKind::kReadWrite},
    {SYS_pwritev, CallKind::kReadWrite},  {SYS_preadv2, CallKind::kReadWrite},
    {SYS_pwritev2, CallKind::kReadWrite}, {SYS_close, CallKind::kClose},
    {SYS_ftruncate, CallKind::kOther},    {SYS_fsync, CallKind::kOther},
    {SYS_fdatasync, CallKind::kOther},    {SYS_fchmod, CallKind::kOther},
};

// What one system call asks of the file system: its kind, the path or descriptor it
// names (as a whole path), and whether it is an exclusive create.
struct FileCall {
  CallKind kind = CallKind::kNone;
  std::string target;
  bool exclusive_create = false;
};

// Has to run at the entry stop: after a close has succeeded, /proc no longer shows what the
// descriptor named.
FileCall InspectFileCall(pid_t pid, long nr, const uint64_t* args) {
  FileCall call;
  for (const DescriptorCall& d : kDescriptorCalls) {
    if (d.nr != nr) continue;
    call.kind = d.kind;
    call.target = DescriptorName(pid, static_cast<int>(args[0]));
    return call;
  }
  for (const PathCall& p : kPathCalls) {
    if (p.nr != nr) continue;
    call.kind = p.kind;
    std::string path = ReadTraceeString(pid, args[p.path_arg]);
    // The cast to int matters: AT_FDCWD is negative, and the argument arrives as an unsigned
    // 64-bit register whose upper half need not carry the sign.
    int dirfd = p.dirfd_arg < 0 ? AT_FDCWD : static_cast<int>(args[p.dirfd_arg]);
    if (!path.empty() && path[0] == '/') {
      call.target = path;
    } else {
      std::string base = dirfd == AT_FDCWD ? Readlink("/proc/" + std::to_string(pid) + "/cwd")
                                           : DescriptorName(pid, dirfd);
      call.target = path.empty() ? base : base + "/" + path;  // "" with AT_EMPTY_PATH: fstat
    }
    int flags = p.flags_arg < 0 ? 0 : static_cast<int>(args[p.flags_arg]);
    // Both bits must be set, since O_EXCL without O_CREAT does not ask for a new file.
    call.exclusive_create = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    return call;
  }
  return call;
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool FoldedEqual(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Counts the file-system calls on the game directory, and those made while each of the
// named lock files is held.
class FileCallCounter {
 public:
  explicit FileCallCounter(const TraceOptions& options) : locks_(options.lock_names) {
    if (options.game_dir.empty()) return;
    // The links in /proc give resolved paths, so the directory is resolved as well before names
    // are compared. If realpath fails, the name is used as given.
    char* real = ::realpath(options.game_dir.c_str(), nullptr);
    dir_ = real ? real : options.game_dir;
    std::free(real);
  }

  // Counts the call when it is made, so calls that fail are counted too. A change of lock state is
  // only noted here and takes effect in AtExit, once the result is known.
  void AtEntry(pid_t pid, long nr, const uint64_t* args) {
    pending_create_ = pending_release_ = -1;
    if (dir_.empty()) return;
    FileCall call = InspectFileCall(pid, nr, args);
    if (call.kind == CallKind::kNone || !InGameDir(call.target)) return;
    Count(call.kind);
    int lock = LockNamed(call.target);
    if (call.kind == CallKind::kUnlink && lock >= 0 && held_[lock]) pending_release_ = lock;
    if (call.kind == CallKind::kOpen && call.exclusive_create) pending_create_ = lock;
    // Every held lock is charged with the call, whichever file it names. The unlink that ends a
    // hold is left out, and so is the create that began it, as `held_` was not yet set: create,
    // write, close, unlink makes a hold of 2 calls.
    for (size_t i = 0; i < locks_.size(); ++i) {
      if (held_[i] && static_cast<int>(i) != pending_release_) ++this_hold_[i];
    }
  }

  // A hold begins when the exclusive create returns a descriptor and ends when the unlink returns
  // 0. A failed create, meaning for instance that another process has the lock, starts nothing.
  void AtExit(long result) {
    if (pending_create_ >= 0 && result >= 0) {
      held_[pending_create_] = true;
      this_hold_[pending_create_] = 0;
    }
    if (pending_release_ >= 0 && result == 0) {
      LockHolds& holds = holds_[pending_release_];
      held_[pending_release_] = false;
      ++holds.holds;
      holds.calls += this_hold_[pending_release_];
      holds.calls_by_hold.push_back(this_hold_[pending_release_]);
    }
    pending_create_ = pending_release_ = -1;
  }

  // Each lock name gets an entry, with zeros if it was never held. A hold still open at the end of
  // the run is not in it, because holds are booked on release.
  void Into(TracedRun& run) const {
    run.file_calls = calls_;
    for (size_t i = 0; i < locks_.size(); ++i) run.lock_holds[locks_[i]] = holds_[i];
  }

 private:
  bool InGameDir(const std::string& target) const {
    // The slash check keeps a sibling with the same beginning out: with /tmp/game as the
    // directory, /tmp/game2/A does not match.
    return target == dir_ || (target.size() > dir_.size() && target.starts_with(dir_) &&
                              target[dir_.size()] == '/');
  }

  // The lock named by a path in the game directory, or -1.
  int LockNamed(const std::string& target) const {
    size_t slash = target.rfind('/');
    // The last slash must come right after the directory's name, so files in subdirectories and
    // the directory itself are no locks.
    if (slash != dir_.size()) return -1;
    std::string_view base(target.c_str() + slash + 1);
    for (size_t i = 0; i < locks_.size(); ++i) {
      if (FoldedEqual(base, locks_[i])) return static_cast<int>(i);
    }
    return -1;
  }

  void Count(CallKind kind) {
    switch (kind) {
      case CallKind::kOpen: ++calls_.opens; break;
      case CallKind::kStat: ++calls_.stats; break;
      case CallKind::kDirRead: ++calls_.dir_reads; break;
      case CallKind::kUnlink: ++calls_.unlinks; break;
      case CallKind::kReadWrite: ++calls_.reads_writes; break;
      case CallKind::kClose: ++calls_.closes; break;
      case CallKind::kOther: ++calls_.others; break;
      case CallKind::kNone: break;
    }
  }

  std::string dir_;
  std::vector<std::string> locks_;
  // This and the next two vectors take their size from `locks_`, which must stay declared before
  // them because members are initialized in order of declaration. All are indexed by a lock's
  // position in it.
  std::vector<bool> held_ = std::vector<bool>(locks_.size(), false);
  std::vector<LockHolds> holds_ = std::vector<LockHolds>(locks_.size());
  std::vector<long> this_hold_ = std::vector<long>(locks_.size(), 0);
  FileCalls calls_;
  int pending_create_ = -1;
  int pending_release_ = -1;
};

}  // namespace

std::string DescriptorName(pid_t pid, int fd) {
  std::string target = Readlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
  // "?" stands in for a descriptor whose link cannot be read, so callers get a non-empty name.
  return target.empty() ? std::string("?") : target;
}

TracedRun TraceRun(const std::string& program, const TraceOptions& options) {
  TracedRun run;
  SpawnOptions spawn = options.spawn;
  spawn.traced = true;
  pid_t pid = Spawn(program, spawn);
  int status = 0;
  // The child must first be seen to stop, as options can be set only on a stopped tracee.
  // Otherwise the run is returned with its defaults, `ok` false and exit code -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return run;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);

  bool counting = false;  // from the exec on
  std::string received, screen;
  size_t link_bytes = 0;  // written to the link so far
  // Carried from a call's entry stop to its exit stop, where the kernel reports the result but not
  // the arguments. One set is enough, since one process is followed and its stops alternate.
  long pending_nr = -1;
  bool pending_directory_open = false;
  std::string pending_target;
  int signal_to_pass = 0;
  FileCallCounter file_calls(options);
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
    signal_to_pass = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    // ptrace puts the event number above the 16 bits of the ordinary wait status; it is 0 for
    // other stops.
    int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      counting = true;
      continue;
    }
    if (event == PTRACE_EVENT_EXIT) {
      // At this stop the process is exiting but still has its memory, so VmHWM can be read; once
      // it has exited the line is gone.
      run.peak_rss_kb = PeakRssKb(pid);
      continue;
    }
    // With PTRACE_O_TRACESYSGOOD system call stops report SIGTRAP with bit 0x80 set. Any other
    // signal is the program's own and is handed over at the next resume, or it would be lost; a
    // plain SIGTRAP is held back.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(status) != SIGTRAP) signal_to_pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || !counting) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      ++run.syscalls;
      long nr = static_cast<long>(info.entry.nr);
      if (nr == SYS_rt_sigaction && run.syscalls_to_first_wait < 0) ++run.sigactions_to_first_wait;
      pending_nr = nr;
      pending_directory_open = nr == SYS_openat && (info.entry.args[2] & O_DIRECTORY) != 0;
      file_calls.AtEntry(pid, nr, info.entry.args);
      if (nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64) {
        pending_target = DescriptorName(pid, static_cast<int>(info.entry.args[0]));
      }
      if (nr == SYS_ppoll || nr == SYS_poll) {
        WaitCall call = InspectWait(pid, info.entry.args, nr == SYS_ppoll);
        // The call has been added to `syscalls` already, so the figure includes the wait itself.
        // The -1 before it also serves as the sign that no wait has come yet.
        if (call.waits && run.syscalls_to_first_wait < 0) run.syscalls_to_first_wait = run.syscalls;
        if (call.waits && call.for_input && options.caller_fd >= 0) {
          ReadCaller(options.caller_fd, link_bytes, &received, &screen);
          run.screens.push_back(screen);
          screen.clear();
          // With max_keys 16 the 17th key wait ends the run. Its screen is already stored, and
          // `key_waits` stays above the limit, which makes `ok` false below.
          if (++run.key_waits > options.max_keys) {
            ::kill(pid, SIGKILL);
            continue;
          }
          // `key_waits` was just raised, so the first wait takes answers[0].
          size_t answer = static_cast<size_t>(run.key_waits - 1);
          WriteAll(options.caller_fd, answer < options.answers.size()
                                          ? std::string_view(options.answers).substr(answer, 1)
                                          : std::string_view("\r"));
        }
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      long result = static_cast<long>(info.exit.rval);
      file_calls.AtExit(result);
      if ((pending_nr == SYS_write || pending_nr == SYS_writev || pending_nr == SYS_pwrite64) &&
          result >= 0) {
        WriteCount& count = run.writes[pending_target];
        ++count.calls;
        count.bytes += result;
        // `link_bytes` grows by what the kernel accepted, not by what was asked for, so ReadCaller
        // does not wait for bytes that were never sent.
        if (pending_target == options.link_name) {
          link_bytes += static_cast<size_t>(result);
          run.link.calls++;
          run.link.bytes += result;
        }
      }
      // A listing is a directory opened to be read: one read of it may reach the end.
      if (pending_directory_open && result >= 0) ++run.dir_scans;
      pending_nr = -1;
    }
  }
  if (options.caller_fd >= 0) {
    // Collects what was written after the last key wait. This screen is added even when empty, so
    // a run with 3 key waits gives 4 screens.
    ReadCaller(options.caller_fd, link_bytes, &received, &screen);
    run.screens.push_back(screen);
  }
  file_calls.Into(run);
  // Death by a signal is shown the way shells do it: SIGKILL, 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ok = run.exit_code == 0 && run.key_waits <= options.max_keys;
  return run;
}
