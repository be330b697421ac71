// kelvarn in a game directory whose files are not what they should be: special files in
// place of its files, links, a lock another node never lets go of. Every run ends, with
// its report and exit code, and leaves no lock behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/fixed_run.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/nonregular_files.h"
#include "tests/support/process.h"
#include "tests/support/socket_call.h"

namespace {

constexpr int kWaitMs = 15000;

// Each file kelvarn opens, as each kind of special file: the run is refused at once.
TEST(GameDirFaults, SpecialFilesInPlaceOfTheProgramsFiles) {
  struct Case {
    const char* file;
    bool without_player_file;  // error.log is written only for a missing player.dat
    int code;                  // 0: a start-up error, shown on standard error
    const char* report;
  } cases[] = {
      {"player.dat", false, 5, "Error 5 opening player.dat"},
      {"KELVARN.DAT", false, 5, "Error 5 opening KELVARN.DAT"},
      {"error.log", true, 5, "error.log"},
      {"node1.dat", false, 0, "Configuration file, node1.dat, is missing!"},
      {"info.1", false, 0, "Error in opening \"INFO.1\""},
  };
  for (const Case& c : cases) {
    for (SpecialKind kind : kSpecialKinds) {
      SCOPED_TRACE(std::string(c.file) + " as a " + SpecialKindName(kind));
      ScratchDir dir;
      WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
      std::string players = dir.Read("player.dat");
      if (c.without_player_file) ::unlink(dir.File("player.dat").c_str());
      RemoveEntry(dir.File(c.file));
      MakeSpecialFile(kind, dir.File(c.file));
      SocketCall run(dir, SocketKind::kUnix);
      int code = run.Finish();
      // error.log is never opened through a link: a link is "path not found".
      int expected = kind == SpecialKind::kDevice && std::string(c.file) == "error.log" ? 3 : c.code;
      EXPECT_EQ(code, expected) << run.errors;
      EXPECT_NE(run.errors.find(c.report), std::string::npos) << run.errors;
      if (!c.without_player_file && std::string(c.file) != "player.dat") {
        EXPECT_EQ(dir.Read("player.dat"), players);
      }
      EXPECT_TRUE(NoLocksIn(dir));
    }
  }
}

// A lock file that is a FIFO (or any entry) is only a name that is there: it is waited
// on, broken as stale, and the visit goes on.
TEST(GameDirFaults, LockThatIsASpecialFileIsBrokenAsStale) {
  for (SpecialKind kind : {SpecialKind::kFifo, SpecialKind::kSocket, SpecialKind::kDevice}) {
    SCOPED_TRACE(SpecialKindName(kind));
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
    MakeSpecialFile(kind, dir.File("player.daX"));
    SocketCall run(dir, SocketKind::kUnix);
    EXPECT_TRUE(run.Expect("Your command, "));
    run.Close();  // the caller leaves at the prompt
    EXPECT_EQ(run.Finish(), 0) << run.errors;
    EXPECT_TRUE(NoLocksIn(dir));
  }
}

// error.log is created anew, never through a link; /M cannot reach through one either.
TEST(GameDirFaults, NothingIsWrittenOrReadThroughALinkOutOfTheDirectory) {
  ScratchDir outside;
  outside.Write("precious", "keep me\n");
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
  ::unlink(dir.File("player.dat").c_str());
  ASSERT_EQ(::symlink(outside.File("precious").c_str(), dir.File("error.log").c_str()), 0);
  SocketCall run(dir, SocketKind::kUnix);
  EXPECT_EQ(run.Finish(), 3) << run.errors;
  EXPECT_NE(run.errors.find("error.log"), std::string::npos) << run.errors;
  EXPECT_EQ(outside.Read("precious"), "keep me\n");

  ASSERT_EQ(::symlink(outside.path.c_str(), dir.File("node1").c_str()), 0);
  outside.Write("X.dat", "MAXTIME 1\r\n");
  Pipe err;
  SpawnOptions o;
  o.cwd = dir.path;
  o.args = {"1", "/M/X"};
  o.stderr_fd = err.write;
  pid_t pid = Spawn(FixedKelvarn(o), o);
  err.CloseWrite();
  EXPECT_EQ(WaitForExit(pid, kWaitMs), 0);
  std::string errors = ReadToEnd(err.read, 2000);
  EXPECT_NE(errors.find("Invalid switch: /M/X"), std::string::npos) << errors;
}

// Another node keeps taking the lock again and again, so it is never stale: the run
// waits, and an ending signal or a hang-up ends that wait in order (exit 0, not the 33
// of a lock that never clears).
TEST(GameDirFaults, EndingSignalsEndAWaitForALock) {
  for (int how : {SIGTERM, SIGINT, SIGHUP, 0}) {
    SCOPED_TRACE(how == 0 ? "hang-up" : strsignal(how));
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
    std::atomic<bool> stop{false};
    std::string lock = dir.File("player.daX");
    std::thread other_node([&] {
      for (int n = 0; !stop; ++n) {
        std::string fresh = lock + "." + std::to_string(n % 2);
        std::ofstream(fresh).close();
        ::rename(fresh.c_str(), lock.c_str());
        ::usleep(100 * 1000);
      }
    });
    SocketCall run(dir, SocketKind::kUnix);
    ASSERT_TRUE(run.Supervised());
    ::usleep(300 * 1000);  // well inside the wait for the lock
    if (how == 0) {
      run.Close();
    } else {
      run.Signal(how);
    }
    int code = run.Finish();
    stop = true;
    other_node.join();
    EXPECT_EQ(code, 0) << run.errors;
    EXPECT_EQ(run.errors.find("33"), std::string::npos) << run.errors;
  }
}

// A KELVARN.DAT linked to a place elsewhere before the first visit, to a file not made
// yet: the visit's mark makes the register there and the link stays a link. A link into
// a directory that is not there (a share not mounted) stops the run before the visit,
// with the error a create there gives: nobody is let in whose mark could not be kept.
TEST(GameDirFaults, RegisterLinkedToAFileNotMadeYet) {
  ScratchDir elsewhere;
  ScratchDir dir;
  WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
  ASSERT_EQ(::symlink(elsewhere.File("register").c_str(), dir.File("KELVARN.DAT").c_str()), 0);
  {
    SocketCall run(dir, SocketKind::kUnix);
    EXPECT_TRUE(run.Expect("Your command, "));
    run.Close();
    EXPECT_EQ(run.Finish(), 0) << run.errors;
  }
  EXPECT_EQ(elsewhere.Read("register"), RegisterBytes(FixedDayKey(), {1}));
  struct stat st;
  ASSERT_EQ(::lstat(dir.File("KELVARN.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(NoLocksIn(dir));

  ::unlink(dir.File("KELVARN.DAT").c_str());
  ASSERT_EQ(::symlink(elsewhere.File("not-mounted/KELVARN.DAT").c_str(),
                      dir.File("KELVARN.DAT").c_str()),
            0);
  SocketCall run(dir, SocketKind::kUnix);
  EXPECT_EQ(run.Finish(), 2) << run.errors;
  EXPECT_NE(run.errors.find("Error 2 creating KELVARN.DAT (file not found)"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.seen.find("Your command, "), std::string::npos);
  EXPECT_FALSE(elsewhere.Exists("not-mounted"));
  EXPECT_TRUE(NoLocksIn(dir));
}

}  // namespace
