// make_game_dir, the README's maker of game directories to try by hand: it makes what it
// is asked for and refuses what it does not know, so that a mistyped option never
// becomes a directory of that name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Runs make_game_dir as a child process in a scratch directory and checks its exit code, its two
// output streams and the files it leaves. MakeGameDir spawns the program and gathers an Outcome,
// which the tests compare with the expected text; EmptyDir then shows whether a refused or help
// run left something behind. Exit code 2 is expected for bad arguments, 1 for a directory that
// cannot be created and 0 otherwise.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

Outcome MakeGameDir(const ScratchDir& cwd, std::vector<std::string> args) {
  Pipe out, err;
  SpawnOptions options;
  options.cwd = cwd.path;
  options.args = std::move(args);
  options.stdout_fd = out.write;
  options.stderr_fd = err.write;
  pid_t pid = Spawn(BuiltProgram("make_game_dir"), options);
  // The parent's write ends must go before the reads: a pipe reports end of file only when no
  // writer is left, so ReadToEnd would otherwise wait on this process itself.
  out.CloseWrite();
  err.CloseWrite();
  Outcome r;
  r.out = ReadToEnd(out.read);
  r.err = ReadToEnd(err.read);
  r.exit_code = WaitForExit(pid, 10000);
  return r;
}

bool EmptyDir(const ScratchDir& dir) {
  // rmdir succeeds only on an empty directory, so it is the check itself; mkdir then puts the
  // directory back for ScratchDir.
  return ::rmdir(dir.path.c_str()) == 0 && ::mkdir(dir.path.c_str(), 0700) == 0;
}

TEST(MakeGameDir, RefusesWhatItDoesNotKnowAndMakesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{}, "no directory given"},
      {{"-h"}, "unknown option -h"},
      {{"--record=3"}, "unknown option --record=3"},
      {{"game", "--help"}, "RECORD must be a number, not --help"},
      {{"game", "three"}, "RECORD must be a number, not three"},
      {{"game", "-"}, "RECORD must be a number, not -"},
      {{"game", "1", "2"}, "too many arguments"},
  };
  for (const Case& c : cases) {
    ScratchDir cwd;
    Outcome r = MakeGameDir(cwd, c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, 2) << what;
    EXPECT_NE(r.err.find("make_game_dir: " + c.complaint + "\n"), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find("usage: make_game_dir DIR [RECORD]"), std::string::npos) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(EmptyDir(cwd)) << what << ": something was made";
  }
}

TEST(MakeGameDir, HelpIsTheUsageOnStandardOutput) {
  ScratchDir cwd;
  Outcome r = MakeGameDir(cwd, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("usage: make_game_dir DIR [RECORD]\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(EmptyDir(cwd)) << "no directory named --help";
}

TEST(MakeGameDir, MakesTheDirectoryWithTheRecordAsked) {
  ScratchDir cwd;
  Outcome r = MakeGameDir(cwd, {"tcp", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("info.1 for record 4"), std::string::npos) << r.out;
  EXPECT_EQ(cwd.Read("tcp/info.1").rfind("4\r\n", 0), 0u);
  EXPECT_EQ(cwd.Read("tcp/player.dat").size() % 236, 0u);
  EXPECT_FALSE(cwd.Read("tcp/node1.dat").empty());
  char target[4096];
  ssize_t n = ::readlink(cwd.File("tcp/KELVARN.EXE").c_str(), target, sizeof target - 1);
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero, so n gives the string its length; the last 8 characters are
  // compared, the length of "/kelvarn", whatever directory comes before them.
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)).substr(static_cast<size_t>(n) - 8), "/kelvarn");
  // An existing directory is filled in again; a missing parent is an error, not a silence.
  EXPECT_EQ(MakeGameDir(cwd, {"tcp"}).exit_code, 0);
  // With no RECORD the record is 0, and the 4 from the first run has been replaced.
  EXPECT_EQ(cwd.Read("tcp/info.1").rfind("0\r\n", 0), 0u);
  Outcome missing = MakeGameDir(cwd, {"no/such/dir"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot create no/such/dir"), std::string::npos) << missing.err;
}

}  // namespace
