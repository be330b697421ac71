// kelvarn in game directories that the node users share, and under the umasks a BBS may
// start it with: every file a run makes is its own to read and write, the umask decides
// group and other, and the next run (the same user or another of the group) goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/fixed_run.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/socket_call.h"

namespace {

// One visit on node 1 for the record given: let in (the caller leaves at the hut's
// prompt, and the visit is marked as it ends), or shown the locked door.
struct Visit {
  int code;
  bool let_in;
  std::string errors;
};

Visit VisitAs(const std::string& game, const std::string& record, SpawnOptions as,
              const std::string& program = "") {
  std::string drop = DropFileBytes(RemoteCall(record));
  FILE* f = std::fopen((game + "/info.1").c_str(), "wb");
  std::fwrite(drop.data(), 1, drop.size(), f);
  std::fclose(f);
  SocketCall run(game, SocketKind::kUnix, as, program);
  auto answered = [&] {
    return run.seen.find("Your command, ") != std::string::npos ||
           run.seen.find("locked.") != std::string::npos;
  };
  for (int i = 0; i < 150 && !answered(); ++i) run.seen += ReadFor(run.caller(), 100, 100);
  bool let_in = run.seen.find("Your command, ") != std::string::npos;
  run.Close();
  int code = run.Finish();
  return Visit{code, let_in, run.errors};
}

// A run under umask 0222, 0277 or 0777 once left a read-only lock or register that no
// later run could touch (the read-only rule: error 5 on every call until the sysop
// deleted it by hand). Now the owner's bits are never masked.
TEST(SharedGameDir, StrictUmasksLeaveNothingTheNextRunCannotUse) {
  struct Case {
    long umask;
    mode_t made;
  } cases[] = {{0222, 0644}, {0277, 0600}, {0777, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    ScratchDir dir;
    WriteSampleGameDir(dir.path, 1, RemoteCall("1"));
    SpawnOptions as;
    as.umask = c.umask;
    Visit first = VisitAs(dir.path, "1", as);
    EXPECT_EQ(first.code, 0) << first.errors;
    EXPECT_TRUE(first.let_in);
    EXPECT_EQ(ModeOf(dir.File("KELVARN.DAT")), c.made);
    Visit again = VisitAs(dir.path, "1", as);
    EXPECT_EQ(again.code, 0) << again.errors;
    EXPECT_FALSE(again.let_in) << "marked by the first visit";
    Visit other = VisitAs(dir.path, "2", as);
    EXPECT_EQ(other.code, 0) << other.errors;
    EXPECT_TRUE(other.let_in);
    EXPECT_EQ(dir.Read("KELVARN.DAT"), RegisterBytes(FixedDayKey(), {1, 2}));
    EXPECT_TRUE(NoLocksIn(dir));
  }
}

// Node users who share the game directory through their group (mode 2775, umask 002,
// older files g+w): what one user's run makes, the next user's run can write.
TEST(SharedGameDir, NodeUsersOfOneGroupShareTheRegisterAndTheLocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the nodes as other users: needs root";
  constexpr long kGroup = 4242, kFirstUser = 4001, kSecondUser = 4002;
  // The build may sit where only root can enter (a root home, a 0700 directory).
  ScratchDir bin;
  std::string why;
  const std::string kelvarn = CopyForAnyUser(BuiltProgram("fixed_kelvarn"), bin, &why);
  if (kelvarn.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  const std::string game = dir.File("game");
  ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
  WriteSampleGameDir(game, 1, RemoteCall("1"));
  ASSERT_EQ(::chown(game.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(game.c_str(), 02775), 0);
  for (const char* name : {"player.dat", "info.1", "node1.dat"}) {
    std::string path = game + "/" + name;
    ASSERT_EQ(::chown(path.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  }
  SpawnOptions first_user, second_user;
  first_user.run_as_uid = kFirstUser;
  second_user.run_as_uid = kSecondUser;
  first_user.run_as_gid = second_user.run_as_gid = kGroup;
  first_user.umask = second_user.umask = 002;

  Visit first = VisitAs(game, "1", first_user, kelvarn);
  EXPECT_EQ(first.code, 0) << first.errors;
  EXPECT_TRUE(first.let_in);
  struct stat reg;
  ASSERT_EQ(::stat((game + "/KELVARN.DAT").c_str(), &reg), 0);
  EXPECT_EQ(reg.st_mode & 07777, 0664u);
  EXPECT_EQ(reg.st_gid, static_cast<gid_t>(kGroup)) << "the directory's group";

  Visit second = VisitAs(game, "2", second_user, kelvarn);
  EXPECT_EQ(second.code, 0) << second.errors;
  EXPECT_TRUE(second.let_in);
  Visit again = VisitAs(game, "1", second_user, kelvarn);
  EXPECT_EQ(again.code, 0) << again.errors;
  EXPECT_FALSE(again.let_in);
  std::string bytes;
  {
    FILE* f = std::fopen((game + "/KELVARN.DAT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    bytes.assign(buf, n);
  }
  EXPECT_EQ(bytes, RegisterBytes(FixedDayKey(), {1, 2}));
  EXPECT_TRUE(NoLocksIn(dir));
}

}  // namespace
