/*
 * Mounts a local directory through sshfs from an sshd of its own on the loopback, so that file
 * calls travel as they would over a network. Mount works in a fixed order: keys, configuration,
 * sshd, a wait until it accepts connections, then sshfs. Keys, logs and the mount point live in
 * work_. A step that fails leaves its reason in why_not_ and the mount unmade, and the destructor
 * undoes what was started.
 */
#include "bench/support/network_mount.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kToolBoundMs = 20000;
constexpr int kListenBoundMs = 5000;
// What a game directory shared between machines needs of the mount.
constexpr char kNoCaching[] = "dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0";

int LogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// The first of the places a Debian system keeps a program, or "".
std::string Installed(const std::string& name) {
  // The result is an absolute path, which sshd insists on because it executes itself again for
  // connections.
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a tool to its end; its exit code (-1 after the bound).
int RunTool(const std::string& program, const std::vector<std::string>& args, int stderr_fd = -1) {
  SpawnOptions options;
  options.args = args;
  options.stderr_fd = stderr_fd;
  return WaitForExit(Spawn(program, options), kToolBoundMs);
}

// A port on the loopback that nothing listens on at this moment, above the range that
// scripts/two_machines.sh draws its sshd's port from, so the two can run at once.
int FreeLoopbackPort() {
  constexpr int kFirst = 40000, kCount = 20000, kTries = 50;
  for (int i = 0; i < kTries; ++i) {
    // Starts at a place drawn from the pid, so parallel runs tend to try different ports, and
    // stays within 40000 to 59999. Pid 1234 gives 12046 and so port 52046; the next try is 56775.
    // The long factors keep the product of a large pid from overflowing an int.
    int port = kFirst + static_cast<int>((::getpid() * 7919L + i * 104729L) % kCount);
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With SO_REUSEADDR, old connections in TIME_WAIT do not make a port look taken, while a
    // listening socket still makes the bind fail.
    int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return -1;
}

// A completed connect is enough to show that sshd listens; the connection is closed without a word
// of the protocol.
bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// The login is for the account running the benchmark, since an sshd without root rights can only
// log in its own user.
std::string UserName() {
  const passwd* user = ::getpwuid(::getuid());
  return user ? user->pw_name : "root";
}

}  // namespace

NetworkMount::NetworkMount(const std::string& served_dir) {
  mounted_ = Mount(served_dir);
}

NetworkMount::~NetworkMount() {
  // The unmount comes before sshd is stopped, as a mount whose server has gone can block whoever
  // touches it. If fusermount fails, the lazy umount detaches the mount even while it is busy.
  if (mounted_) {
    std::string unmount = Installed("fusermount3");
    if (unmount.empty()) unmount = Installed("fusermount");
    if (unmount.empty() || RunTool(unmount, {"-u", work_.File("mount")}) != 0) {
      RunTool(Installed("umount"), {"-l", work_.File("mount")});
    }
  }
  // This does not depend on mounted_: when sshfs fails, sshd is already running and must still be
  // ended. The test also matters because kill with -1 would signal every process the user may
  // signal.
  if (sshd_ > 0) {
    ::kill(sshd_, SIGTERM);
    WaitForExit(sshd_, kToolBoundMs);
  }
}

// The reason on one line (a tool's log may run over several), kept short for a table.
bool NetworkMount::Fail(const std::string& why) {
  constexpr size_t kMostShown = 160;
  for (char c : why) {
    if (why_not_.size() >= kMostShown) break;
    // A | would split the table cell that shows the reason.
    why_not_ += (c == '\n' || c == '\r' || c == '|') ? ' ' : c;
  }
  while (!why_not_.empty() && why_not_.back() == ' ') why_not_.pop_back();
  return false;
}

bool NetworkMount::Mount(const std::string& served_dir) {
  std::string sshd = Installed("sshd"), keygen = Installed("ssh-keygen"),
              sshfs = Installed("sshfs");
  if (sshd.empty() || keygen.empty() || sshfs.empty()) {
    return Fail("sshfs or openssh-server is not installed");
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return Fail("/dev/fuse cannot be used");
  for (const char* key : {"host_key", "client_key"}) {
    if (RunTool(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", work_.File(key)}) != 0) {
      return Fail("ssh-keygen failed");
    }
  }
  // ssh-keygen wrote the public half beside the private key; listing it here is what lets sshfs
  // log in.
  work_.Write("authorized_keys", work_.Read("client_key.pub"));
  ::chmod(work_.File("authorized_keys").c_str(), 0600);
  int port = FreeLoopbackPort();
  if (port < 0) return Fail("no free port on the loopback");
  work_.Write("sshd_config",
              "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " +
                  work_.File("host_key") + "\nPidFile " + work_.File("sshd.pid") +
                  "\nAuthorizedKeysFile " + work_.File("authorized_keys") +
                  "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                  "Subsystem sftp internal-sftp\n");
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
  int log = LogFile(work_.File("sshd.log"));
  SpawnOptions options;
  // -D keeps sshd in the foreground, so sshd_ stays the pid of the listener; -e sends its messages
  // to stderr and so into the log quoted on failure.
  options.args = {"-f", work_.File("sshd_config"), "-D", "-e"};
  options.stderr_fd = log;
  sshd_ = Spawn(sshd, options);
  ::close(log);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenBoundMs);
  while (!Accepts(port)) {
    // A match from waitpid means that sshd has ended and been reaped. Its pid may then be given to
    // another process, so it is forgotten before the destructor could signal it.
    if (std::chrono::steady_clock::now() > until || ::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
      sshd_ = -1;
      return Fail("the private sshd did not start: " + work_.Read("sshd.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string mount = work_.File("mount");
  ::mkdir(mount.c_str(), 0700);
  int sshfs_log = LogFile(work_.File("sshfs.log"));
  // The host key is new in each run, so none is remembered, and BatchMode makes ssh fail instead
  // of stopping to ask a question.
  std::string ssh_options = "IdentityFile=" + work_.File("client_key") +
                            ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes";
  // sshfs goes into the background once the mount is up, so exit code 0 means ready, not finished.
  int code = RunTool(sshfs,
                     {"-p", std::to_string(port), UserName() + "@127.0.0.1:" + served_dir, mount,
                      "-o", ssh_options, "-o", kNoCaching},
                     sshfs_log);
  ::close(sshfs_log);
  if (code != 0) return Fail("sshfs could not mount: " + work_.Read("sshfs.log"));
  path_ = mount;
  return true;
}
