/*
 * Makes the installed trees that tests read and run programs from, and offers helpers for playing
 * a visit through them. Prefix and PackageRoot each do their install or unpacking on first use and
 * share the result for the rest of the process, so tests see one another's changes to a tree.
 * TreeNamed describes such a tree by the paths its texts name, and Here and Localised turn those
 * into paths on this machine.
 */
#include "tests/e2e/installed_tree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

const std::map<std::string, std::string> kShellEnv = {{"PATH", "/usr/bin:/bin"},
                                                      {"SHELL", "/bin/sh"}};

ProgramOutput RunInShell(const std::string& program, std::vector<std::string> args, std::string cwd) {
  SpawnOptions options;
  options.args = std::move(args);
  options.env = kShellEnv;
  options.cwd = std::move(cwd);
  return RunToEnd(program, std::move(options), kTreeWaitMs);
}

// stat follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Tree::Localised(std::string command) const {
  if (root.empty()) return command;
  // The character before /usr/ is captured and put back, so only a path's start matches. With root
  // /tmp/x, `EXEC:'/usr/games/kelvarn` becomes `EXEC:'/tmp/x/usr/games/kelvarn`, and a second pass
  // would change nothing.
  return std::regex_replace(command, std::regex("(^|[ '=:\n])/usr/"), "$1" + root + "/usr/");
}

std::string Tree::Page(const std::string& program) const {
  std::string path = Here(mandir + "/" + program + man_suffix);
  if (man_suffix.ends_with(".gz")) return RunInShell("/bin/gzip", {"-dc", path}).out;
  return ReadFile(path);
}

namespace {

std::string Prefix() {
  static const std::unique_ptr<ScratchDir> prefix = [] {
    auto dir = std::make_unique<ScratchDir>();
    ProgramOutput install =
        RunInShell(KELVARN_CMAKE_COMMAND, {"--install", KELVARN_BIN_DIR, "--prefix", dir->path});
    // A failed install is reported but does not stop the caller, which still gets the directory.
    if (install.exit_code != 0) ADD_FAILURE() << install.out << install.err;
    return dir;
  }();
  return prefix->path;
}

}  // namespace

#ifdef KELVARN_PACKAGE_FILE
std::string PackageRoot() {
  static const std::unique_ptr<ScratchDir> root = [] {
    auto dir = std::make_unique<ScratchDir>();
    // -x only extracts the files: no maintainer script runs and the system's package database is
    // untouched.
    ProgramOutput unpack = RunInShell("/usr/bin/dpkg-deb", {"-x", KELVARN_PACKAGE_FILE, dir->path});
    if (unpack.exit_code != 0) ADD_FAILURE() << unpack.out << unpack.err;
    return dir;
  }();
  return root->path;
}
#endif

std::vector<std::string> TreeNames() {
#ifdef KELVARN_PACKAGE_FILE
  return {"CmakeInstall", "DebianPackage"};
#else
  return {"CmakeInstall"};
#endif
}

Tree TreeNamed(const std::string& name) {
#ifdef KELVARN_PACKAGE_FILE
  if (name == "DebianPackage") {
    return {PackageRoot(), "/usr/games", "/usr/share/man/man6", "6", ".6.gz",
            "/usr/share/doc/kelvarn", "/usr/share/kelvarn/examples"};
  }
#endif
  // Any other name fails the test, yet still yields the CMake tree.
  EXPECT_EQ(name, "CmakeInstall");
  std::string p = Prefix();
  return {"", p + "/" + KELVARN_PROGRAM_DIR, p + "/share/man/man" KELVARN_MAN_SECTION,
          KELVARN_MAN_SECTION, "." KELVARN_MAN_SECTION, p + "/share/doc/kelvarn",
          p + "/share/kelvarn/examples"};
}

void Answer(int fd, const std::vector<std::pair<std::string, std::string>>& steps, std::string* seen) {
  for (const auto& [expect, keys] : steps) {
    // Starts empty for each step, so a prompt that repeats, like MORE, must be printed again
    // before it is answered. A failed wait returns from Answer alone, leaving the later keys
    // unsent.
    std::string after;
    ASSERT_TRUE(ReadUntil(fd, expect, kTreeWaitMs, &after)) << expect << ": " << *seen + after;
    *seen += after;
    WriteAll(fd, keys);
  }
}

const std::vector<std::pair<std::string, std::string>> kCoinVisit = {
    {"Your command, ", "e"}, {"Your Choice, ", "k"}, {"Your Choice, ", "d"},
    {"MORE", "\r"},          {"MORE", "\r"}};

bool Marked(const std::string& game_dir, int record) {
  std::string visits = ReadFile(game_dir + "/KELVARN.DAT");
  // Record n is the byte at 2 + n, so 152 bytes hold records 0 to 149. A missing file reads as
  // empty and fails the size test before the index is used.
  return visits.size() == 152 && visits[2 + static_cast<size_t>(record)] == 1;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// released on return, not reserved.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int ConnectWhenListening(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Each attempt takes a new socket, as one whose connect failed is not reliably reusable. The
    // pauses add up to 200 × 50 ms, 10 seconds, before -1; otherwise the caller owns the
    // descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    ::usleep(50000);
  }
  return -1;
}
