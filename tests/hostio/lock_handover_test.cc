// The hand-over of a lock among this machine's waiters: a release wakes one waiter of
// that lock, never a waiter of the other; every holder creates the lock afresh; and a
// run of hand-overs that has kept a lock taken long enough leaves it absent for a whole
// step, so other machines, which see it only by their steps, get their turn.
#include "hostio/lock_handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostio/dos_error.h"
#include "hostio/file_guard.h"
#include "hostio/socket_syscalls.h"
#include "tests/support/guard_steps.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/syscall_log.h"

namespace {

void IgnoreReport(void*, const std::string&) {}

void MakeFile(const std::string& name) { ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644)); }

// Whether a waiter holds the place (connect sends nothing, so it wakes nobody).
bool PlaceTaken(const std::string& key, int place) {
  std::string text = key + "/" + std::to_string(place);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, text.data(), text.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
  ::close(fd);
  return taken;
}

// In the waiting children: a step that lasts long enough that only a note ends it
// within the test, counting the waits a note ended.
int g_woken = 0;
void LongWaitCountingWakeUps(void*, int fd, int) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, fd >= 0 ? 1 : 0, 3000) > 0) ++g_woken;
}

// A child that, once told to go, waits for the guard of name, writes the identity of
// the lock it created to "identity.<pid>", releases, and exits with the number of times
// it was woken. Children are made before the parent takes any guard, so that none
// inherits the parent's locks as its own.
struct Waiter {
  pid_t pid = -1;
  int go = -1;  // a byte written here starts it
  void Go() {
    char byte = 1;
    EXPECT_EQ(::write(go, &byte, 1), 1);
    ::close(go);
  }
};

Waiter StartWaiter(const std::string& name) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(pipe_fds[0]);
    return Waiter{pid, pipe_fds[1]};
  }
  ::close(pipe_fds[1]);
  char byte;
  if (::read(pipe_fds[0], &byte, 1) != 1) ::_exit(101);
  ScopedGuardWait wait({LongWaitCountingWakeUps, nullptr});
  ScopedErrorReportSink reports({IgnoreReport, nullptr});
  int code = EndCode([&] {
    AcquireGuard(name, false);
    struct stat st;
    if (HeldLockStat(name, st)) {
      FILE* f = std::fopen(("identity." + std::to_string(::getpid())).c_str(), "w");
      std::fprintf(f, "%lu %ld %ld\n", static_cast<unsigned long>(st.st_ino),
                   static_cast<long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
      std::fclose(f);
    }
    ReleaseGuard(name);
  });
  ::_exit(code == -1 ? g_woken : 100);
}

int PlacesTaken(const std::string& key) {
  int taken = 0;
  for (int place = 0; place < kWaitingPlaces; ++place) taken += PlaceTaken(key, place);
  return taken;
}

bool WaitForPlaces(const std::string& key, int count) {
  for (int tries = 0; tries < 400; ++tries) {
    if (PlacesTaken(key) == count) return true;
    ::usleep(5000);
  }
  return false;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class LockHandOver : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    MakeFile("player.dat");
  }
  ScopedErrorReportSink reports_{{IgnoreReport, nullptr}};
};

// Three waiters on player.dat's lock and one on KELVARN.DAT's: each release of
// player.dat's lock wakes exactly the next waiter of that lock, once; the waiter of the
// other lock sleeps through all of them.
TEST_F(LockHandOver, AReleaseWakesOneWaiterOfThatLockOnly) {
  std::vector<Waiter> players;
  for (int i = 0; i < 3; ++i) players.push_back(StartWaiter("player.dat"));
  Waiter other = StartWaiter("KELVARN.DAT");
  AcquireGuard("player.dat", false);
  AcquireGuard("KELVARN.DAT", false);
  for (int i = 0; i < 3; ++i) {
    players[i].Go();
    ASSERT_TRUE(WaitForPlaces(LockKey("player.daX"), i + 1)) << "waiter " << i << " in line";
  }
  other.Go();
  ASSERT_TRUE(WaitForPlaces(LockKey("KELVARN.DAX"), 1));

  ResetGuardStatistics();
  ReleaseGuard("player.dat");
  EXPECT_EQ(GuardStatistics().handed_over, 1);
  for (const Waiter& p : players) {
    EXPECT_EQ(ExitCodeOf(p.pid), 1) << "woken once, by its predecessor";
  }
  EXPECT_FALSE(dir_.Exists("player.daX"));

  // The other lock's waiter is still asleep in its place, never woken.
  EXPECT_EQ(PlacesTaken(LockKey("KELVARN.DAX")), 1);
  ReleaseGuard("KELVARN.DAT");
  EXPECT_EQ(ExitCodeOf(other.pid), 1);
  EXPECT_FALSE(dir_.Exists("KELVARN.DAX"));
}

// A lock handed over is deleted and created again by its next holder: every holder's
// lock is a file of its own, so other machines' stale rule sees it change.
TEST_F(LockHandOver, EachHolderCreatesTheLockAfresh) {
  std::vector<Waiter> waiters;
  for (int i = 0; i < 4; ++i) waiters.push_back(StartWaiter("player.dat"));
  AcquireGuard("player.dat", false);
  struct stat first;
  ASSERT_TRUE(HeldLockStat("player.dat", first));
  for (int i = 0; i < 4; ++i) {
    waiters[i].Go();
    ASSERT_TRUE(WaitForPlaces(LockKey("player.daX"), i + 1));
  }
  ReleaseGuard("player.dat");
  std::set<std::pair<unsigned long, std::pair<long, long>>> identities;
  identities.insert({first.st_ino, {first.st_ctim.tv_sec, first.st_ctim.tv_nsec}});
  for (const Waiter& w : waiters) {
    pid_t p = w.pid;
    EXPECT_EQ(ExitCodeOf(p), 1);
    unsigned long ino = 0;
    long sec = 0, nsec = 0;
    FILE* f = std::fopen(("identity." + std::to_string(p)).c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%lu %ld %ld", &ino, &sec, &nsec), 3);
    std::fclose(f);
    identities.insert({ino, {sec, nsec}});
  }
  EXPECT_EQ(identities.size(), 5u) << "no two holders shared one lock file";
}

// What a run does with the notes, on the test clock: a note wakes it at once; when the
// run of hand-overs it joined has kept the lock taken for kHandOverRunMs, its release
// binds a pause before the delete and passes it on; whoever holds the pause keeps the
// lock absent for a whole step, and no run here creates the lock meanwhile.
TEST_F(LockHandOver, AfterARunOfHandOversTheLockStaysAbsentForAWholeStep) {
  ScopedGuardSteps steps;
  const std::string key = LockKey("player.daX");
  MakeFile("player.daX");  // another run's, which hands it over at our first wait
  g_guard_steps.on_wait = [&](int n) {
    if (n != 1) return;
    ::unlink("player.daX");
    PassOn(key, 0, HandOverNote{g_guard_steps.now_ms - kHandOverRunMs, false}, -1, -1);
  };
  AcquireGuard("player.dat", false);
  EXPECT_EQ(g_guard_steps.waits, 1);
  EXPECT_EQ(GuardStatistics().woken, 1);

  WaitingPlace next(key);  // the next waiter
  ASSERT_GE(next.fd(), 0);
  ReleaseGuard("player.dat");
  std::optional<HandOverNote> note = next.Take();
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->pause);
  EXPECT_TRUE(PauseInForce(key));
  EXPECT_FALSE(dir_.Exists("player.daX"));

  // A newcomer waits a whole step without creating the lock while the pause holds.
  g_guard_steps.waits = 0;
  int64_t began = g_guard_steps.now_ms;
  bool absent_throughout = true;
  g_guard_steps.on_wait = [&](int) {
    absent_throughout = absent_throughout && !dir_.Exists("player.daX");
    if (g_guard_steps.now_ms - began >= kGuardStepMs) next.EndPause();
  };
  AcquireGuard("player.dat", false);
  EXPECT_TRUE(absent_throughout);
  EXPECT_GE(g_guard_steps.now_ms - began, kGuardStepMs);
  EXPECT_FALSE(PauseInForce(key));
  ReleaseGuard("player.dat");
}

// The waiter handed a pause holds the lock off for one whole step itself, then creates
// it; a short run is handed over as it is, without a pause.
TEST_F(LockHandOver, TheWaiterHandedAPauseWaitsAWholeStepThenTakesTheLock) {
  ScopedGuardSteps steps;
  const std::string key = LockKey("player.daX");
  MakeFile("player.daX");
  int64_t handed_at = -1;
  bool absent_in_pause = true, pause_seen = true;
  g_guard_steps.on_wait = [&](int n) {
    if (n == 1) {
      ::unlink("player.daX");
      handed_at = g_guard_steps.now_ms;
      int pause = BeginPause(key);
      ASSERT_GE(pause, 0);
      PassOn(key, 0, HandOverNote{0, true}, pause, -1);
    } else {
      absent_in_pause = absent_in_pause && !dir_.Exists("player.daX");
      pause_seen = pause_seen && PauseInForce(key);
    }
  };
  AcquireGuard("player.dat", false);
  EXPECT_TRUE(absent_in_pause);
  EXPECT_TRUE(pause_seen);
  EXPECT_GE(g_guard_steps.now_ms - handed_at, kGuardStepMs);
  EXPECT_FALSE(PauseInForce(key));

  // Its own run is a fresh one: its release hands over without a pause.
  WaitingPlace next(key);
  ReleaseGuard("player.dat");
  std::optional<HandOverNote> note = next.Take();
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->pause);
  EXPECT_FALSE(PauseInForce(key));
}

// While a line waits for the lock, a newcomer that finds the lock standing takes its
// turn behind the line: it reads no listing and tries no create (either could only
// fail), and creates the lock when the note for its turn comes.
TEST_F(LockHandOver, ANewcomerTakesItsTurnBehindTheLine) {
  ScopedGuardSteps steps;
  const std::string key = LockKey("player.daX");
  WaitingPlace waiting(key);  // a run in line before it
  ASSERT_GE(waiting.place(), 0);
  MakeFile("player.daX");  // the lock another run holds
  ScopedSyscallLog log;
  ResetGuardStatistics();
  int listings_before_turn = -1, creates_before_turn = -1;
  bool in_line = false;
  g_guard_steps.on_wait = [&](int n) {
    if (n != 1) return;
    in_line = PlacesTaken(key) == 2;
    listings_before_turn = LoggedCalls("opendir .");
    creates_before_turn = LoggedCalls("open player.daX");
    ::unlink("player.daX");  // the holder's release: the next place after the waiter's
    PassOn(key, waiting.place() + 1, HandOverNote{g_guard_steps.now_ms, false}, -1, -1);
  };
  AcquireGuard("player.dat", false);
  EXPECT_TRUE(in_line);
  EXPECT_EQ(listings_before_turn, 0);
  EXPECT_EQ(creates_before_turn, 0);
  EXPECT_EQ(g_guard_steps.waits, 1);
  EXPECT_EQ(GuardStatistics().woken, 1);
  EXPECT_TRUE(dir_.Exists("player.daX"));
  ReleaseGuard("player.dat");
}

// With nobody in line, a release sends no note: the line's name is bound before any
// place, so a free name means no waiter here can miss one.
int g_notes_sent = 0;
TEST_F(LockHandOver, AReleaseWithNobodyInLineSendsNoNote) {
  AcquireGuard("player.dat", false);
  ScopedSocketSyscalls sockets;
  g_notes_sent = 0;
  Sockets().sendmsg = [](int fd, const msghdr* message, int flags) {
    ++g_notes_sent;
    return RealSocketSyscalls().sendmsg(fd, message, flags);
  };
  ReleaseGuard("player.dat");
  EXPECT_EQ(g_notes_sent, 0);
  EXPECT_FALSE(dir_.Exists("player.daX"));
}

// Any local user can bind an abstract name: a pause name that stays bound longer than a
// pause lasts holds no run off its lock (else one squatter would lock every node out).
TEST_F(LockHandOver, APauseNameThatStaysBoundHoldsNobodyOff) {
  ScopedGuardSteps steps;
  const std::string key = LockKey("player.daX");
  int squatter = BeginPause(key);
  ASSERT_GE(squatter, 0);
  AcquireGuard("player.dat", false);
  EXPECT_TRUE(dir_.Exists("player.daX"));
  EXPECT_LE(g_guard_steps.waits, 2);
  ReleaseGuard("player.dat");
  ::close(squatter);
}

}  // namespace
