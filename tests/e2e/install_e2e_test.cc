// The programs as a sysop gets them: `cmake --install` into a scratch prefix, a visit
// played by the installed kelvarn through a game directory's KELVARN.EXE link, the
// installed man pages rendered (the examples and the Debian package: installed_tree_e2e_test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

constexpr int kWaitMs = 60000;

using Output = ProgramOutput;

Output RunProgram(const std::string& program, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}, std::string cwd = "") {
  SpawnOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  return RunToEnd(program, std::move(options), kWaitMs);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The programs this build made, and so the ones an install must carry.
std::vector<std::string> BuiltPrograms() {
  std::vector<std::string> programs;
  for (const char* name : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    if (IsFile(BuiltProgram(name))) programs.push_back(name);
  }
  return programs;
}

std::string ManPage(const std::string& program) {
  return "share/man/man" KELVARN_MAN_SECTION "/" + program + "." KELVARN_MAN_SECTION;
}

// One install for the whole suite: the tests only read it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<ScratchDir>();
    install_ = RunProgram(KELVARN_CMAKE_COMMAND, {"--install", KELVARN_BIN_DIR, "--prefix", prefix_->path});
  }
  static void TearDownTestSuite() { prefix_.reset(); }
  void SetUp() override {
    ASSERT_EQ(install_.exit_code, 0) << install_.out << install_.err;
  }
  static std::string Path(const std::string& relative) { return prefix_->path + "/" + relative; }

  static std::unique_ptr<ScratchDir> prefix_;
  static Output install_;
};

std::unique_ptr<ScratchDir> Installed::prefix_;
Output Installed::install_;

TEST_F(Installed, EveryProgramWithItsManPageAndTheDocuments) {
  std::vector<std::string> programs = BuiltPrograms();
  ASSERT_GE(programs.size(), 2u);
  for (const std::string& program : programs) {
    EXPECT_EQ(::access(Path(std::string(KELVARN_PROGRAM_DIR) + "/" + program).c_str(), X_OK), 0) << program;
    EXPECT_TRUE(IsFile(Path(ManPage(program)))) << program;
  }
  for (const char* doc : {"README.md", "sysop.md", "installer.md"}) {
    EXPECT_TRUE(IsFile(Path(std::string("share/doc/kelvarn/") + doc))) << doc;
  }
  // The developers' documents stay in the source tree.
  for (const char* doc : {"door.md", "bench.md", "fuzzing.md"}) {
    EXPECT_FALSE(IsFile(Path(std::string("share/doc/kelvarn/") + doc))) << doc;
  }
}

TEST_F(Installed, HelpAndVersionOnStandardOutput) {
  for (const std::string& program : BuiltPrograms()) {
    Output help = RunProgram(Path(std::string(KELVARN_PROGRAM_DIR) + "/" + program), {"--help"});
    EXPECT_EQ(help.exit_code, 0) << program;
    EXPECT_NE(help.out.find(program), std::string::npos) << program << ": " << help.out;
    // The page it points to is in the section this install put it in.
    EXPECT_TRUE(help.out.ends_with("See " + program + "(" KELVARN_MAN_SECTION ").\n")) << help.out;
    EXPECT_TRUE(IsFile(Path("share/man/man" KELVARN_MAN_SECTION "/" + program + "." KELVARN_MAN_SECTION)))
        << program;
    EXPECT_EQ(help.err, "") << program;
    Output version = RunProgram(Path(std::string(KELVARN_PROGRAM_DIR) + "/" + program), {"--version"});
    EXPECT_EQ(version.exit_code, 0) << program;
    EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << program << ": " << version.out;
    EXPECT_NE(version.out.find("1.0"), std::string::npos) << program << ": " << version.out;
  }
}

// --version is the build's version, the one project() in CMakeLists.txt sets, in every
// program alike; the game's own texts keep theirs.
TEST(BuildVersion, IsWhatEveryProgramsVersionSays) {
  for (const std::string& program : BuiltPrograms()) {
    Output version = RunProgram(BuiltProgram(program), {"--version"});
    EXPECT_EQ(version.out, program + " " + KELVARN_PROJECT_VERSION + "\n") << program;
  }
}

// dpkg-buildpackage numbers the package from debian/changelog; its newest entry names the
// build's version, so the package and --version never drift apart.
TEST(BuildVersion, NumbersTheDebianPackage) {
  std::ifstream changelog(std::string(KELVARN_SOURCE_DIR) + "/debian/changelog");
  std::string newest;
  ASSERT_TRUE(std::getline(changelog, newest));
  EXPECT_EQ(newest.substr(0, newest.find(')') + 1),
            std::string("kelvarn (") + KELVARN_PROJECT_VERSION + ")");
}

// Only "--help" and "--version", exactly so and first, are answered; anything else is
// what it always was, here a node argument that names no files or is refused.
TEST(InfoRequest, OnlyTheExactWordsFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string stdout_has;
    std::string stderr_has;
  } cases[] = {
      {{"--help"}, "Usage: kelvarn NODE", ""},
      {{"--version"}, "kelvarn 1.0\n", ""},
      {{"--HELP"}, "", "Invalid node number: --HELP"},
      {{"-h"}, "", "Configuration file, node-h.dat, is missing!"},
      {{"1", "--version"}, "", "Configuration file, node1.dat, is missing!"},
  };
  for (const Case& c : cases) {
    ScratchDir game;
    Output o = RunProgram(BuiltProgram("kelvarn"), c.args, {}, game.path);
    EXPECT_EQ(o.exit_code, 0) << c.args[0];
    if (c.stdout_has.empty()) {
      EXPECT_EQ(o.out, "") << c.args[0];
    } else {
      EXPECT_NE(o.out.find(c.stdout_has), std::string::npos) << c.args[0] << ": " << o.out;
    }
    EXPECT_NE(o.err.find(c.stderr_has), std::string::npos) << c.args[0] << ": " << o.err;
  }
  // Standard output that takes nothing is a failed write, not a quiet success.
  for (const char* program : {"kelvarn", "kelvarn-install"}) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    SpawnOptions options;
    options.args = {"--version"};
    options.stdout_fd = full;
    int code = WaitForExit(Spawn(BuiltProgram(program), options), kWaitMs);
    ::close(full);
    EXPECT_EQ(code, 101) << program;
  }
}

TEST_F(Installed, ManPagesRenderWithoutWarnings) {
  for (const std::string& program : BuiltPrograms()) {
    Output page = RunProgram("/usr/bin/man", {"--warnings", "-l", Path(ManPage(program))},
                      {{"MANWIDTH", "80"}});
    EXPECT_EQ(page.exit_code, 0) << program;
    EXPECT_EQ(page.err, "") << program;
    EXPECT_NE(page.out.find("NAME"), std::string::npos) << program;
    EXPECT_NE(page.out.find("EXIT STATUS"), std::string::npos) << program;
  }
}

// The way a sysop sets a game directory up: a KELVARN.EXE link to the installed
// program, which the game starts with the node number, the caller on a terminal.
TEST_F(Installed, AVisitThroughTheGameDirectorysLink) {
  ScratchDir game;
  WriteSampleGameDir(game.path, 1, RemoteCall("3"));
  ASSERT_EQ(::symlink(Path(std::string(KELVARN_PROGRAM_DIR) + "/kelvarn").c_str(), game.File("KELVARN.EXE").c_str()), 0);
  Pty pty;
  SpawnOptions options;
  options.cwd = game.path;
  options.args = {"1"};
  pid_t pid = SpawnOnTerminal(game.File("KELVARN.EXE"), pty, options);
  std::string seen;
  // In at the approach, then out of the hut again without a coin. Each prompt is looked
  // for in what came after the answer to the one before.
  size_t from = 0;
  for (auto [expect, keys] : {std::pair{"Your command, ", "e"}, {"Your Choice, ", "f"},
                              {"MORE", "\r"}}) {
    std::string after = seen.substr(from);
    ASSERT_TRUE(ReadUntil(pty.master, expect, kWaitMs, &after)) << expect << ": " << seen + after;
    seen.append(after, seen.size() - from, std::string::npos);
    from = seen.size();
    WriteAll(pty.master, keys);
  }
  seen += ReadToEnd(pty.master, kWaitMs);
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0) << seen;
  std::string visits = game.Read("KELVARN.DAT");
  ASSERT_EQ(visits.size(), 152u);
  EXPECT_EQ(visits[2 + 3], 1) << "record 3 marked for today";
}

}  // namespace
