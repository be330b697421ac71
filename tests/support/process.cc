/*
 * Starts child programs under chosen conditions and talks to them over pseudo-terminals, sockets
 * and pipes. Spawn forks and wires the descriptors named in its options; the test then closes its
 * own copies of the child's end, because end of file arrives only once every copy is gone. The
 * reading helpers gather output until a needle, a silence, the end or the child's exit, against
 * deadlines taken from NowMs. WaitForExit reaps the child, so its pid must not be used afterwards.
 * Descriptor owners mark a closed end with -1, which lets an early close and the destructor follow
 * each other.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The mask drops the file type and keeps the setuid, setgid and sticky bits: st_mode 0100644 gives
// 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

namespace {

// Resetting to -1 makes a second call do nothing. Without it a destructor could close an unrelated
// descriptor that had since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char templ[] = "/tmp/kelvarn-test-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDir::Exists(std::string_view name) const {
  return ::access(File(name).c_str(), F_OK) == 0;
}

Pty::Pty() {
  // O_NOCTTY keeps the test runner from acquiring this terminal as its own controlling terminal;
  // O_CLOEXEC keeps stray copies out of spawned programs, where they would hold back end of file.
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  // ptsname returns a static buffer that a later call may overwrite, so the name is copied at
  // once.
  slave_path = ::ptsname(master);
  slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open pty slave");
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ::ioctl(master, TIOCSWINSZ, &ws);
}

Pty::~Pty() {
  CloseFd(slave);
  CloseFd(master);
}

void Pty::CloseSlave() { CloseFd(slave); }
void Pty::CloseMaster() { CloseFd(master); }

SocketPair::SocketPair(SocketKind kind) {
  if (kind == SocketKind::kUnix) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    program = fds[0];
    caller = fds[1];
    return;
  }
  // The address leaves the port at 0, so bind picks a free one and getsockname writes it back into
  // address for the connect below.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = listener >= 0 &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (ok) caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can do both ends: the kernel completes the connection in the listener's backlog, so
  // connect returns before accept4 is called.
  ok = ok && caller >= 0 &&
       ::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) program = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (listener >= 0) ::close(listener);
  // Any failed step above leaves program at -1. The destructor does not run for a constructor that
  // throws, so the caller's end is closed by hand.
  if (program < 0) {
    CloseCaller();
    throw std::runtime_error("loopback TCP connection failed");
  }
}

SocketPair::~SocketPair() {
  CloseCaller();
  CloseProgram();
}

void SocketPair::CloseProgram() { CloseFd(program); }
void SocketPair::CloseCaller() { CloseFd(caller); }

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read = fds[0];
  write = fds[1];
}

Pipe::~Pipe() {
  CloseFd(read);
  CloseFd(write);
}

void Pipe::CloseRead() { CloseFd(read); }
void Pipe::CloseWrite() { CloseFd(write); }

// Builds the argument and environment arrays and looks up the user before forking, leaving the
// child little but system calls. A failure in the child shows only as its exit code: 124 for a
// limit, 125 for the ids, 126 for the directory, 127 for the exec.
pid_t Spawn(const std::string& program, const SpawnOptions& options) {
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  for (const auto& a : options.args) argv_store.push_back(a);
  // These pointers lead into argv_store's strings, so the store must be complete first: a later
  // push_back could move them.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  uid_t uid = 0;
  gid_t gid = 0;
  if (!options.run_as_user.empty()) {
    const passwd* user = ::getpwnam(options.run_as_user.c_str());
    if (user == nullptr) throw std::runtime_error("no such user: " + options.run_as_user);
    uid = user->pw_uid;
    gid = user->pw_gid;
  }
  const bool change_ids = !options.run_as_user.empty() || options.run_as_uid >= 0;
  // A named user wins over numeric ids. A missing group falls back to the uid: run_as_uid 1234
  // with run_as_gid -1 runs as 1234:1234.
  if (options.run_as_user.empty() && options.run_as_uid >= 0) {
    uid = static_cast<uid_t>(options.run_as_uid);
    gid = static_cast<gid_t>(options.run_as_gid >= 0 ? options.run_as_gid : options.run_as_uid);
  }

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // setsid makes the child a session leader without a controlling terminal, which TIOCSCTTY below
  // requires.
  if (pid == 0) {
    ::setsid();
    // The uid goes last, since after giving up root the child could no longer change its groups or
    // gid.
    if (change_ids &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(125);
    }
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.controlling_tty >= 0) ::ioctl(options.controlling_tty, TIOCSCTTY, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    // The copies dup2 makes do not carry close-on-exec, so they outlive the exec while the
    // originals marked with it close.
    int in = options.stdin_fd >= 0 ? options.stdin_fd : devnull;
    int out = options.stdout_fd >= 0 ? options.stdout_fd : devnull;
    int err = options.stderr_fd >= 0 ? options.stderr_fd : devnull;
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Restore what the test runner may have changed, so the child starts as a BBS would.
    sigset_t none;
    // A blocked signal mask and ignored signals both survive an exec, so they are reset here.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);  // the C library's own refuse
    for (const auto& [resource, limit] : options.limits) {
      rlimit l{limit, limit};
      if (::setrlimit(resource, &l) != 0) ::_exit(124);
    }
    // Done after the id change, so the directory must be reachable by the user the program runs
    // as.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The stop lets the tracer wait for the child and set its options before the exec happens.
    if (options.traced) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The first field of statm is the mapped size in pages: 1000 pages of 4096 bytes and a margin of
// 1000000 give a limit of 5096000.
void LimitAddressSpaceToCurrentPlus(rlim_t margin) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  rlimit limit{now + margin, now + margin};
  ::setrlimit(RLIMIT_AS, &limit);
}

rlim_t AddressSpacePeak(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Reads the first word of each line and discards the rest. "VmPeak: 2048 kB" returns 2097152.
  while (status >> key) {
    if (key == "VmPeak:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

pid_t SpawnOnTerminal(const std::string& program, Pty& pty, SpawnOptions options) {
  options.stdin_fd = pty.slave;
  options.stdout_fd = pty.slave;
  options.controlling_tty = pty.slave;
  pid_t pid = Spawn(program, options);
  pty.CloseSlave();
  return pid;
}

// Polls every 5 ms and looks at the child before the deadline, so one that has already ended gives
// its code even with a timeout of 0. Death by SIGKILL (9) gives 137.
int WaitForExit(pid_t pid, int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    }
    // Nothing to wait for, such as a child already reaped.
    if (r < 0) return -1;
    if (NowMs() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(5000);
  }
}

int ReadUntilExit(int fd, pid_t pid, int timeout_ms, std::string* seen) {
  long long deadline = NowMs() + timeout_ms;
  // The 20 ms poll bounds each turn, so the child's end is noticed even when it writes nothing.
  while (StillRunning(pid) && NowMs() <= deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) seen->append(buf, static_cast<size_t>(n));
  }
  // Either the child has ended and its code is collected, or the deadline has passed and it is
  // soon killed.
  return WaitForExit(pid, 0);
}

bool StillRunning(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: a child that has ended stays to be reaped by WaitForExit, with its code.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  // With WNOHANG, waitid succeeds and leaves si_pid 0 when no child has ended.
  return info.si_pid == 0;
}

namespace {

// The kernel gives the number of the call a process is blocked in, or the word "running", which
// fails to parse as a number and so counts as not asleep.
bool SleepsInPpoll(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) && number == SYS_ppoll;
}

// Bytes waiting to be read on another process's descriptor, through a copy of it.
int UnreadOn(pid_t pid, int fd) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  // The copy shares the open file, so FIONREAD sees the very queue the child reads from. A failure
  // returns -1, which never passes for an empty queue.
  int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  ::close(pidfd);
  if (copy < 0) return -1;
  int unread = -1;
  if (::ioctl(copy, FIONREAD, &unread) != 0) unread = -1;
  ::close(copy);
  return unread;
}

// A descriptor that cannot answer TIOCOUTQ counts as having nothing queued.
bool AllSent(int fd) {
  if (fd < 0) return true;
  int queued = 0;
  return ::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0;
}

}  // namespace

// The sending end is checked first: bytes still on their way would not yet show as unread, and the
// child would look idle too soon.
bool WaitsWithInputTaken(pid_t pid, int fd, int sent_on, int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  while (NowMs() <= deadline && StillRunning(pid)) {
    // Asleep before and after the look at its input: the input it had was taken by a
    // wake that went back to sleep, not merely not yet seen.
    if (AllSent(sent_on) && SleepsInPpoll(pid) && UnreadOn(pid, fd) == 0 && SleepsInPpoll(pid)) {
      return true;
    }
    ::usleep(2000);
  }
  return false;
}

std::string BuiltProgram(std::string_view name) {
  return std::string(KELVARN_BIN_DIR) + "/" + std::string(name);
}

std::string CopyForAnyUser(const std::string& program, const ScratchDir& into, std::string* why) {
  namespace fs = std::filesystem;
  fs::path copy = fs::path(into.path) / fs::path(program).filename();
  std::error_code ec;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  // mkdtemp creates the directory with mode 0700, so it must be opened up as well as the copy.
  if (!ec) {
    fs::permissions(into.path, fs::perms(0755), ec);
  }
  if (!ec) fs::permissions(copy, fs::perms(0755), ec);
  if (ec) {
    *why = "cannot copy " + program + " to " + into.path + ": " + ec.message();
    return "";
  }
  return copy.string();
}

bool ReadUntil(int fd, std::string_view needle, int timeout_ms, std::string* seen) {
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Searches all of seen, so text from earlier reads counts and a needle split over two reads,
    // "pa" then "ss", is found.
    if (seen->find(needle) != std::string::npos) return true;
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return seen->find(needle) != std::string::npos;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return seen->find(needle) != std::string::npos;
    seen->append(buf, static_cast<size_t>(n));
  }
}

namespace {

// Reads until end of file or an error, until max_ms pass, or, with quiet_ms >= 0, until
// nothing arrives for quiet_ms.
std::string ReadWhileArriving(int fd, int quiet_ms, int max_ms) {
  std::string out;
  long long deadline = NowMs() + max_ms;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // With quiet_ms 200 and 50 ms left, waits 50; without a quiet limit, waits for all that is
    // left.
    long long wait = quiet_ms >= 0 ? std::min<long long>(quiet_ms, left) : left;
    int r = ::poll(&p, 1, static_cast<int>(wait));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file, or an error such as the EIO a pty master gives once its slave side is closed.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::string ReadFor(int fd, int quiet_ms, int max_ms) { return ReadWhileArriving(fd, quiet_ms, max_ms); }

std::string ReadToEnd(int fd, int max_ms) { return ReadWhileArriving(fd, -1, max_ms); }

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part: 4 of 10 bytes leaves 6 for the next turn.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

ProgramOutput RunToEnd(const std::string& program, SpawnOptions options, int max_ms) {
  Pipe out, err;
  options.stdout_fd = out.write;
  options.stderr_fd = err.write;
  pid_t pid = Spawn(program, options);
  // While the test held these ends, ReadToEnd would see no end of file and run to its bound.
  out.CloseWrite();
  err.CloseWrite();
  ProgramOutput o;
  // The waits follow one another, each with its own bound, so max_ms 1000 allows about 3000 ms in
  // all.
  o.out = ReadToEnd(out.read, max_ms);
  o.err = ReadToEnd(err.read, max_ms);
  o.exit_code = WaitForExit(pid, max_ms);
  return o;
}

