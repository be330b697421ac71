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
#include <cstdio>
#include <fstream>

namespace {

constexpr int kCallerReadBoundMs = 2000;

bool ReadTracee(pid_t pid, uint64_t address, void* into, size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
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
    call.waits = args[2] == 0 || (ReadTracee(pid, args[2], &timeout, sizeof timeout) &&
                                  (timeout.tv_sec != 0 || timeout.tv_nsec != 0));
  } else {
    call.waits = static_cast<int>(args[2]) != 0;
  }
  size_t count = static_cast<size_t>(std::min<uint64_t>(args[1], 8));
  pollfd fds[8];
  if (count > 0 && ReadTracee(pid, args[0], fds, count * sizeof(pollfd))) {
    for (size_t i = 0; i < count; ++i) {
      if (fds[i].fd >= 0 && (fds[i].events & POLLIN)) call.for_input = true;
    }
  }
  return call;
}

// Reads the caller's side until `want` bytes have come in all (bounded).
void ReadCaller(int fd, size_t want, std::string* got, std::string* screen) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallerReadBoundMs);
  while (got->size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->append(buf, static_cast<size_t>(n));
    screen->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string DescriptorName(pid_t pid, int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
  char target[4096];
  ssize_t n = ::readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

TracedRun TraceRun(const std::string& program, const TraceOptions& options) {
  TracedRun run;
  SpawnOptions spawn = options.spawn;
  spawn.traced = true;
  pid_t pid = Spawn(program, spawn);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return run;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);

  bool counting = false;  // from the exec on
  std::string received, screen;
  size_t link_bytes = 0;  // written to the link so far
  long pending_nr = -1;
  std::string pending_target;
  int signal_to_pass = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
    signal_to_pass = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      counting = true;
      continue;
    }
    if (event == PTRACE_EVENT_EXIT) {
      run.peak_rss_kb = PeakRssKb(pid);
      continue;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(status) != SIGTRAP) signal_to_pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || !counting) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      ++run.syscalls;
      long nr = static_cast<long>(info.entry.nr);
      pending_nr = nr;
      if (nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64) {
        pending_target = DescriptorName(pid, static_cast<int>(info.entry.args[0]));
      }
      if (nr == SYS_ppoll || nr == SYS_poll) {
        WaitCall call = InspectWait(pid, info.entry.args, nr == SYS_ppoll);
        if (call.waits && run.syscalls_to_first_wait < 0) run.syscalls_to_first_wait = run.syscalls;
        if (call.waits && call.for_input && options.caller_fd >= 0) {
          ReadCaller(options.caller_fd, link_bytes, &received, &screen);
          run.screens.push_back(screen);
          screen.clear();
          if (++run.key_waits > options.max_keys) {
            ::kill(pid, SIGKILL);
            continue;
          }
          WriteAll(options.caller_fd, "\r");
        }
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      long result = static_cast<long>(info.exit.rval);
      if ((pending_nr == SYS_write || pending_nr == SYS_writev || pending_nr == SYS_pwrite64) &&
          result >= 0) {
        WriteCount& count = run.writes[pending_target];
        ++count.calls;
        count.bytes += result;
        if (pending_target == options.link_name) {
          link_bytes += static_cast<size_t>(result);
          run.link.calls++;
          run.link.bytes += result;
        }
      }
      if (pending_nr == SYS_getdents64 && result == 0) ++run.dir_scans;
      pending_nr = -1;
    }
  }
  if (options.caller_fd >= 0) {
    ReadCaller(options.caller_fd, link_bytes, &received, &screen);
    run.screens.push_back(screen);
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ok = run.exit_code == 0 && run.key_waits <= options.max_keys;
  return run;
}
