// The least a module can do before its first prompt, as a yardstick for start-up time.
//
//   startup_floor NODE SCREEN_FILE
//
// Run in a game directory with the caller's terminal as standard input and output, it
// reads what the module reads before its first prompt (node<NODE>.dat, info.<NODE>, the
// player's record in player.dat, KELVARN.DAT when present), puts the terminal in raw
// mode, writes the bytes of SCREEN_FILE (what the module sent up to its prompt) and then
// waits, as the module waits for a key, until a key arrives or the caller hangs up.
// Plain system calls only: no name resolution, no guard, no screen model.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kRecordSize = 236;
constexpr long kRegisterSize = 152;

// The whole file, or nothing when it cannot be opened.
std::string ReadFile(const std::string& name) {
  std::string bytes;
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool ReadAt(const char* name, long offset, long size) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kRecordSize];
  bool whole = ::pread(fd, buf, static_cast<size_t>(size), offset) == size;
  ::close(fd);
  return whole;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One key, end of input, a read error or a hang-up: the module's wait for a key.
void WaitForKey() {
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
    char key;
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: startup_floor NODE SCREEN_FILE\n");
    return 2;
  }
  const std::string node = argv[1];
  // A hang-up is the end of the wait, read as end of input, not a reason to die early.
  ::signal(SIGHUP, SIG_IGN);
  if (ReadFile("node" + node + ".dat").empty()) return 1;
  std::string drop = ReadFile("info." + node);
  if (drop.empty()) return 1;
  long record = std::strtol(drop.c_str(), nullptr, 10);
  if (!ReadAt("player.dat", record * kRecordSize, kRecordSize)) return 1;
  ReadAt("KELVARN.DAT", 0, kRegisterSize);
  std::string screen = ReadFile(argv[2]);

  termios saved;
  bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  if (WriteAll(STDOUT_FILENO, screen)) WaitForKey();
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
