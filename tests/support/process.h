// Driving the real programs from tests: scratch game directories, pseudo-terminals,
// child processes, and reading their output with a bound.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A fresh directory under /tmp, removed with everything in it when the object dies.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string File(std::string_view name) const { return path + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;  // "" when missing
  bool Exists(std::string_view name) const;
};

// A pseudo-terminal pair. The master is what a BBS (or a sysop's window) holds; the
// slave is what the program is given. The slave starts in the kernel's default
// (cooked) mode.
struct Pty {
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master = -1;
  int slave = -1;  // kept open by the test unless CloseSlave() is called
  std::string slave_path;
  void CloseSlave();
  void CloseMaster();
};

struct SpawnOptions {
  std::string cwd;
  std::vector<std::string> args;               // without the program path
  // Added to a clean environment of PATH=/usr/bin:/bin and LANG=C.UTF-8, replacing those.
  std::map<std::string, std::string> env;
  int stdin_fd = -1;                           // -1: /dev/null
  int stdout_fd = -1;                          // -1: /dev/null
  int stderr_fd = -1;                          // -1: /dev/null
  int controlling_tty = -1;                    // fd of a pty slave to make the controlling terminal
  bool traced = false;                         // stops for a ptrace tracer before the exec
  std::string run_as_user;                     // not empty: that user's ids (the test runs as root)
  long run_as_uid = -1;                        // else, when >= 0: these ids, no user needed
  long run_as_gid = -1;
  long umask = -1;                             // >= 0: the child's umask
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit (soft and hard) before the exec
};

pid_t Spawn(const std::string& program, const SpawnOptions& options);

// For the child of a death test: limits the address space to what the process maps now
// plus margin bytes, so that anything holding a large input whole fails to allocate.
void LimitAddressSpaceToCurrentPlus(rlim_t margin);
// The most address space a running child has had so far (VmPeak), in bytes; 0 when it
// cannot be read.
rlim_t AddressSpacePeak(pid_t pid);
// Starts program on the pseudo-terminal's slave as its standard input and output and its
// controlling terminal, the way a sysop's shell or a BBS starts it, and closes the test's
// copy of the slave, so that the master reads end of file once the program is gone.
pid_t SpawnOnTerminal(const std::string& program, Pty& pty, SpawnOptions options);

// The exit code, or 128 + signal number; -1 after timeout_ms (the child is then killed).
int WaitForExit(pid_t pid, int timeout_ms);
// Reads fd into *seen while the child runs, so no write of its ever waits on the test,
// until it has ended (its code as WaitForExit gives it; the child is killed after
// timeout_ms). What it wrote last may still be on its way: read the rest to its end once
// the test's own copies of the child's end are closed.
int ReadUntilExit(int fd, pid_t pid, int timeout_ms, std::string* seen);
// True while the child has not ended (it is not reaped).
bool StillRunning(pid_t pid);
// The positive witness that a run has taken in everything sent to it on its descriptor
// `fd` and is asleep waiting for more: it sleeps in ppoll, that descriptor holds no unread
// input, and the sending end `sent_on` (-1: none to look at) has nothing left unsent or
// unacknowledged. Whatever the run wrote before it slept is then readable. False when
// that is not so within timeout_ms, or the run ended.
bool WaitsWithInputTaken(pid_t pid, int fd, int sent_on, int timeout_ms = 10000);

// The monotonic clock in milliseconds, for the tests' own bounds.
long long NowMs();
// A file's permission bits (lstat: a link's own), or 07777 when it cannot be looked at.
mode_t ModeOf(const std::string& path);

// Path of a program built alongside the tests.
std::string BuiltProgram(std::string_view name);

// A copy of `program` in `into`, which every user may enter, for a test that runs it as
// another user: the build's own directory may be private (a clone in a 0700 home). The
// copy's path, or "" with *why saying what failed.
std::string CopyForAnyUser(const std::string& program, const ScratchDir& into, std::string* why);

// Reads from fd, appending to *seen, until needle appears in *seen or timeout_ms pass.
// Returns true when found.
bool ReadUntil(int fd, std::string_view needle, int timeout_ms, std::string* seen);
// Reads whatever arrives for quiet_ms of silence (at most max_ms in all).
std::string ReadFor(int fd, int quiet_ms, int max_ms = 5000);
// Reads until end of file or error (a closed pipe, a hung-up pty), bounded by max_ms.
std::string ReadToEnd(int fd, int max_ms = 10000);

void WriteAll(int fd, std::string_view bytes);

// A connected pair of stream sockets: the program's end (given to it as standard input
// and output) and the caller's end (held by the test, as a BBS would hold it). kTcp
// connects them over the loopback interface, as inetd hands over a caller.
enum class SocketKind { kUnix, kTcp };
struct SocketPair {
  explicit SocketPair(SocketKind kind = SocketKind::kUnix);
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // The program's end, once the program has its own copy (end of file needs both gone).
  void CloseProgram();
  void CloseCaller();
  int program = -1;
  int caller = -1;
};

// A pipe whose ends are closed on destruction.
struct Pipe {
  Pipe();
  ~Pipe();
  int read = -1;
  int write = -1;
  void CloseRead();
  void CloseWrite();
};

// What a program wrote to standard output and standard error, read to their end, and how
// it exited (WaitForExit's code), for programs that run to their end without a terminal.
struct ProgramOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Spawns program with options (its stdout_fd and stderr_fd are set here) and waits at
// most max_ms for each of the two streams and for the exit.
ProgramOutput RunToEnd(const std::string& program, SpawnOptions options, int max_ms);

