// What a sysop gets, used with nothing but what is installed: the tree of `cmake --install`
// in a scratch prefix and, when the build was given one (scripts/test.sh builds it), the
// Debian package unpacked with dpkg-deb -x into a scratch root. The examples' own
// commands set up the sample game directory and play a local visit, one over a
// pseudo-terminal and one over TCP; the documents name the paths of their install and
// their links resolve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = 30000;
const std::map<std::string, std::string> kShellEnv = {{"PATH", "/usr/bin:/bin"},
                                                      {"SHELL", "/bin/sh"}};

using Output = ProgramOutput;

Output RunProgram(const std::string& program, std::vector<std::string> args, std::string cwd = "") {
  SpawnOptions options;
  options.args = std::move(args);
  options.env = kShellEnv;
  options.cwd = std::move(cwd);
  return RunToEnd(program, std::move(options), kWaitMs);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An installed tree: where its files lie on this machine (under root), and the paths its
// texts name (as the sysop's machine has them, root left off).
struct Tree {
  std::string root;         // "" for an install into a prefix: the texts name real paths
  std::string bindir;       // as the texts name them
  std::string mandir;
  std::string man_suffix;   // ".1" or ".6.gz"
  std::string docdir;
  std::string examplesdir;
  std::string Here(const std::string& named) const { return root + named; }
  // A command as the texts give it, made to use this tree's files.
  std::string Localised(std::string command) const {
    if (root.empty()) return command;
    return std::regex_replace(command, std::regex("(^|[ '=:])/usr/"), "$1" + root + "/usr/");
  }
  std::string Page(const std::string& program) const {
    std::string path = Here(mandir + "/" + program + man_suffix);
    if (man_suffix.ends_with(".gz")) return RunProgram("/bin/gzip", {"-dc", path}).out;
    return ReadFile(path);
  }
};

std::string Prefix() {
  static const std::unique_ptr<ScratchDir> prefix = [] {
    auto dir = std::make_unique<ScratchDir>();
    Output install = RunProgram(KELVARN_CMAKE_COMMAND, {"--install", KELVARN_BIN_DIR, "--prefix", dir->path});
    if (install.exit_code != 0) ADD_FAILURE() << install.out << install.err;
    return dir;
  }();
  return prefix->path;
}

Tree InstallTree() {
  std::string p = Prefix();
  return {"", p + "/" + KELVARN_PROGRAM_DIR, p + "/share/man/man" KELVARN_MAN_SECTION,
          "." KELVARN_MAN_SECTION, p + "/share/doc/kelvarn", p + "/share/kelvarn/examples"};
}

#ifdef KELVARN_PACKAGE_FILE
std::string PackageRoot() {
  static const std::unique_ptr<ScratchDir> root = [] {
    auto dir = std::make_unique<ScratchDir>();
    Output unpack = RunProgram("/usr/bin/dpkg-deb", {"-x", KELVARN_PACKAGE_FILE, dir->path});
    if (unpack.exit_code != 0) ADD_FAILURE() << unpack.out << unpack.err;
    return dir;
  }();
  return root->path;
}

Tree PackageTree() {
  return {PackageRoot(), "/usr/games", "/usr/share/man/man6", ".6.gz", "/usr/share/doc/kelvarn",
          "/usr/share/kelvarn/examples"};
}
#endif

// The indented lines of the examples' TRY-IT: the commands, in the order given.
std::vector<std::string> TryItCommands(const Tree& tree) {
  std::vector<std::string> commands;
  std::istringstream text(ReadFile(tree.Here(tree.examplesdir + "/TRY-IT")));
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("    ")) commands.push_back(line.substr(4));
  }
  return commands;
}

std::string CommandStarting(const std::vector<std::string>& commands, const std::string& start) {
  for (const std::string& c : commands) {
    if (c.starts_with(start)) return c;
  }
  ADD_FAILURE() << "no command starting " << start;
  return "false";
}

// Answers each prompt in turn, looking for each in what came after the answer before.
void Answer(int fd, const std::vector<std::pair<std::string, std::string>>& steps, std::string* seen) {
  for (const auto& [expect, keys] : steps) {
    std::string after;
    ASSERT_TRUE(ReadUntil(fd, expect, kWaitMs, &after)) << expect << ": " << *seen + after;
    *seen += after;
    WriteAll(fd, keys);
  }
}

// A whole visit with the knight-and-dragon coin, guessing the dragon; then two MORE pauses.
const std::vector<std::pair<std::string, std::string>> kCoinVisit = {
    {"Your command, ", "e"}, {"Your Choice, ", "k"}, {"Your Choice, ", "d"},
    {"MORE", "\r"},          {"MORE", "\r"}};

// The reward the visit showed, checked in player.dat at the offsets docs/sysop.md gives:
// record N starts at N * 236; DeathKnightSkill is the signed byte at 214,
// DeathKnightUses the one at 217.
void ExpectRewardAsShown(const std::string& seen, const std::string& before, const std::string& after,
                         int record) {
  ASSERT_EQ(before.size(), 6u * 236);
  ASSERT_EQ(after.size(), before.size());
  size_t base = static_cast<size_t>(record) * 236;
  int skill = after[base + 214] - before[base + 214];
  int uses = after[base + 217] - before[base + 217];
  if (seen.find("DEATH KNIGHT SKILL POINT!") != std::string::npos) {
    EXPECT_EQ(skill, 1);
    EXPECT_EQ(uses, 0);
  } else {
    EXPECT_NE(seen.find("You have chosen poorly."), std::string::npos) << seen;
    EXPECT_EQ(after, before);
  }
  // Nothing but the raised byte changes.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i != base + 214) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

bool Marked(const ScratchDir& dir, int record) {
  std::string visits = ReadFile(dir.File("kelvarn-game/KELVARN.DAT"));
  return visits.size() == 152 && visits[2 + record] == 1;
}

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

// A caller's connection to port on this machine, tried until something listens there.
int ConnectWhenListening(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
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

// The parameter names the tree: "CmakeInstall" or "DebianPackage".
class InstalledTree : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
#ifdef KELVARN_PACKAGE_FILE
    tree_ = GetParam() == "DebianPackage" ? PackageTree() : InstallTree();
#else
    tree_ = InstallTree();
#endif
  }
  Tree tree_;
};

TEST_P(InstalledTree, TheExamplesCommandsPlayALocalAPseudoTerminalAndATcpVisit) {
  std::vector<std::string> commands = TryItCommands(tree_);
  ScratchDir home;
  // The first three commands: copy the sample game directory, go there, a local visit.
  std::string copy = CommandStarting(commands, "cp -r ");
  std::string go = CommandStarting(commands, "cd ");
  std::string local = CommandStarting(commands, tree_.bindir + "/kelvarn 1");
  EXPECT_NE(copy.find(tree_.examplesdir + "/game"), std::string::npos) << copy;
  std::string before = ReadFile(tree_.Here(tree_.examplesdir + "/game/player.dat"));
  {
    Pty pty;
    SpawnOptions options;
    options.cwd = home.path;
    options.env = kShellEnv;
    options.args = {"-ec", tree_.Localised(copy) + "\n" + go + "\nexec " + tree_.Localised(local)};
    pid_t pid = SpawnOnTerminal("/bin/sh", pty, options);
    std::string seen;
    Answer(pty.master, kCoinVisit, &seen);
    seen += ReadToEnd(pty.master, kWaitMs);
    ASSERT_EQ(WaitForExit(pid, kWaitMs), 0) << seen;
    EXPECT_TRUE(Marked(home, 0)) << seen;
    ExpectRewardAsShown(seen, before, ReadFile(home.File("kelvarn-game/player.dat")), 0);
  }
  std::string game = home.File("kelvarn-game");
  // A remote call on node 2 over the pseudo-terminal script makes.
  {
    std::string script = CommandStarting(commands, "script ");
    Pty pty;
    SpawnOptions options;
    options.cwd = game;
    options.env = kShellEnv;
    options.args = {"-ec", "exec " + tree_.Localised(script)};
    pid_t pid = SpawnOnTerminal("/bin/sh", pty, options);
    std::string seen;
    Answer(pty.master, {{"Your command, ", "e"}, {"Your Choice, ", "f"}, {"MORE", "\r"}}, &seen);
    seen += ReadToEnd(pty.master, kWaitMs);
    EXPECT_EQ(WaitForExit(pid, kWaitMs), 0) << seen;
    EXPECT_TRUE(Marked(home, 2)) << seen;
  }
  // The same node again over TCP, both ways TRY-IT gives, with everyone let in again
  // before each as it says. socat serves one call and exits; systemd-socket-activate
  // serves until it is stopped.
  for (const char* server : {"socat TCP-LISTEN:2323,", "systemd-socket-activate --inetd -a "}) {
    ASSERT_EQ(::unlink((game + "/KELVARN.DAT").c_str()), 0) << server;
    std::string command = CommandStarting(commands, server);
    EXPECT_NE(command.find(tree_.bindir + "/kelvarn 2"), std::string::npos) << command;
    int port = FreePort();
    command = std::regex_replace(tree_.Localised(command), std::regex("2323"), std::to_string(port));
    Pipe err;
    SpawnOptions options;
    options.cwd = game;
    options.env = kShellEnv;
    options.stderr_fd = err.write;
    options.args = {"-ec", "exec " + command};
    pid_t pid = Spawn("/bin/sh", options);
    err.CloseWrite();
    int caller = ConnectWhenListening(port);
    ASSERT_GE(caller, 0) << command;
    std::string seen;
    Answer(caller, {{"Your command, ", "e"}, {"Your Choice, ", "f"}, {"MORE", "\r\n"}}, &seen);
    seen += ReadToEnd(caller, kWaitMs);
    ::close(caller);
    if (command.starts_with("socat")) {
      EXPECT_EQ(WaitForExit(pid, kWaitMs), 0) << seen << ReadToEnd(err.read, 1000);
    } else {
      std::string log;
      EXPECT_TRUE(ReadUntil(err.read, "died with code 0", kWaitMs, &log)) << log;
      ::kill(pid, SIGTERM);
      WaitForExit(pid, kWaitMs);
    }
    // The module was handed the TCP socket itself: it opened the telnet negotiation.
    EXPECT_EQ(seen.rfind("\xff\xfb\x01", 0), 0u) << command << ": " << seen.substr(0, 40);
    EXPECT_TRUE(Marked(home, 2)) << command << ": " << seen;
  }
  EXPECT_EQ(CommandStarting(commands, "telnet "), "telnet 127.0.0.1 2323");
}

// The man pages, the installed README and TRY-IT name the paths of this install, and
// those paths are there.
TEST_P(InstalledTree, TheTextsNameTheirInstallsPaths) {
  std::map<std::string, std::string> texts = {
      {"README.md", ReadFile(tree_.Here(tree_.docdir + "/README.md"))},
      {"TRY-IT", ReadFile(tree_.Here(tree_.examplesdir + "/TRY-IT"))},
  };
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    EXPECT_EQ(::access(tree_.Here(tree_.bindir + "/" + program).c_str(), X_OK), 0) << program;
    texts[program] = tree_.Page(program);
  }
  for (const auto& [name, text] : texts) {
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.find("@KELVARN_"), std::string::npos) << name;
    EXPECT_EQ(text.find("/usr/bin/kelvarn"), std::string::npos) << name;
  }
  EXPECT_NE(texts["kelvarn-install"].find("ln \\-s " + tree_.bindir + "/kelvarn KELVARN.EXE"),
            std::string::npos);
  EXPECT_NE(texts["kelvarn"].find(tree_.examplesdir + "/game"), std::string::npos);
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    EXPECT_NE(texts[program].find(".IR " + tree_.docdir + " ."), std::string::npos) << program;
  }
  // Every absolute path README.md names in backticks is installed.
  std::regex quoted("`(/[^` ]+)`");
  const std::string& readme = texts["README.md"];
  int named = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), quoted); m != std::sregex_iterator(); ++m) {
    EXPECT_TRUE(Exists(tree_.Here((*m)[1]))) << (*m)[1];
    ++named;
  }
  EXPECT_GE(named, 6);
  // It names nothing of the source tree.
  for (const char* source_only : {"scripts/", "build/", "docs/", "serve-tcp"}) {
    EXPECT_EQ(readme.find(source_only), std::string::npos) << source_only;
  }
}

// GitHub's anchor for a heading: lower case, punctuation dropped, spaces as hyphens.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) anchor += static_cast<char>(std::tolower(c));
    else if (c == ' ' || c == '-') anchor += '-';
  }
  return anchor;
}

TEST_P(InstalledTree, LinksBetweenTheInstalledDocumentsResolve) {
  int links = 0;
  for (const char* doc : {"README.md", "sysop.md", "installer.md"}) {
    std::string text = ReadFile(tree_.Here(tree_.docdir + "/" + doc));
    ASSERT_FALSE(text.empty()) << doc;
    std::regex link(R"(\]\(([^)\s]+)\))");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
      std::string target = (*m)[1];
      if (target.starts_with("http://") || target.starts_with("https://")) continue;
      ++links;
      std::string file = target.substr(0, target.find('#'));
      std::string fragment = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
      std::string linked = file.empty() ? text : ReadFile(tree_.Here(tree_.docdir + "/" + file));
      EXPECT_FALSE(linked.empty()) << doc << ": " << target;
      if (fragment.empty()) continue;
      bool found = false;
      std::istringstream lines(linked);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) found |= Anchor(line.substr(line.find(' ') + 1)) == fragment;
      }
      EXPECT_TRUE(found) << doc << ": " << target;
    }
  }
  EXPECT_GE(links, 5);
}

#ifdef KELVARN_PACKAGE_FILE
INSTANTIATE_TEST_SUITE_P(Trees, InstalledTree, ::testing::Values("CmakeInstall", "DebianPackage"),
                         [](const auto& info) { return info.param; });

// lintian of this machine's Debian release, at its most particular, finds nothing but what
// debian/kelvarn.lintian-overrides explains.
TEST(DebianPackage, LintianFindsNothing) {
  Output lintian = RunProgram("/usr/bin/lintian", {"-I", "-E", "--pedantic", KELVARN_PACKAGE_FILE});
  EXPECT_EQ(lintian.exit_code, 0) << lintian.err;
  EXPECT_EQ(lintian.out, "");
}

// The pages as the package has them, gzipped in section 6.
TEST(DebianPackage, ManPagesRenderWithoutWarnings) {
  Tree tree = PackageTree();
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    Pipe out, err;
    SpawnOptions options;
    options.args = {"--warnings", "-l", tree.Here(tree.mandir + "/" + program + tree.man_suffix)};
    options.env = {{"MANWIDTH", "80"}, {"PATH", "/usr/bin:/bin"}};
    options.stdout_fd = out.write;
    options.stderr_fd = err.write;
    pid_t pid = Spawn("/usr/bin/man", options);
    out.CloseWrite();
    err.CloseWrite();
    std::string page = ReadToEnd(out.read, kWaitMs);
    EXPECT_EQ(ReadToEnd(err.read, kWaitMs), "") << program;
    EXPECT_EQ(WaitForExit(pid, kWaitMs), 0) << program;
    EXPECT_NE(page.find("EXIT STATUS"), std::string::npos) << program;
  }
}

TEST(DebianPackage, FieldsAndFiles) {
  Output fields = RunProgram("/usr/bin/dpkg-deb", {"--field", KELVARN_PACKAGE_FILE, "Package", "Version",
                                                   "Section", "Maintainer", "Built-Using", "Description",
                                                   "Depends"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  for (const char* has : {"Package: kelvarn\n", "Version: 1.0\n", "Section: games\n", "LORD",
                          "glibc (= ", "gcc-"}) {
    EXPECT_NE(fields.out.find(has), std::string::npos) << has << ": " << fields.out;
  }
  EXPECT_EQ(fields.out.find("localhost"), std::string::npos) << fields.out;
  // The dependencies are read off the programs: a statically linked kelvarn (no program
  // interpreter) needs no package at all.
  std::string kelvarn = PackageRoot() + "/usr/games/kelvarn";
  std::string headers = RunProgram("/usr/bin/readelf", {"--program-headers", kelvarn}).out;
  bool dynamic = headers.find("INTERP") != std::string::npos;
  EXPECT_EQ(fields.out.find("Depends:") != std::string::npos, dynamic) << fields.out;
  // Stripped: no symbol table left.
  EXPECT_EQ(RunProgram("/usr/bin/readelf", {"--sections", kelvarn}).out.find(".symtab"), std::string::npos);
  for (const char* file : {"usr/share/doc/kelvarn/copyright", "usr/share/doc/kelvarn/changelog.gz",
                           "usr/share/lintian/overrides/kelvarn"}) {
    EXPECT_TRUE(Exists(PackageRoot() + "/" + file)) << file;
  }
  std::string copyright = ReadFile(PackageRoot() + "/usr/share/doc/kelvarn/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", 0), 0u);
  for (const char* runtime : {"glibc", "gcc-12", "LGPL-2.1+", "GCC-exception-3.1"}) {
    EXPECT_NE(copyright.find(runtime), std::string::npos) << runtime;
  }
}
#else
INSTANTIATE_TEST_SUITE_P(Trees, InstalledTree, ::testing::Values("CmakeInstall"),
                         [](const auto& info) { return info.param; });
#endif

}  // namespace
