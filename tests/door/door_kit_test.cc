#include "door/door_kit.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/link.h"
#include "door/local_screen.h"
#include "door/supervisor.h"
#include "hostio/control_chars.h"
#include "hostio/end_module.h"
#include "hostio/file_guard.h"
#include "tests/support/process.h"

namespace {

const std::string kF1 = "\x1bOP";
const std::string kF10 = "\x1b[21~";

// The clock the kit reads; tests move it by hand (a helper thread may too).
std::atomic<int64_t> g_monotonic_ms{1000000};
int64_t FakeMonotonic() { return g_monotonic_ms; }

std::vector<int> g_pauses;
void RecordPause(int ms) { g_pauses.push_back(ms); }

// Helper threads leave the ending signals to the kit's thread, which takes them in ppoll.
void BlockEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

// Reads a descriptor all the time, as a caller's terminal or a sysop's window would, so
// the kit's output and its drain at the end never wait on the test.
struct Collector {
  explicit Collector(int fd)
      : thread([this, fd] {
          BlockEndingSignals();
          while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (!(p.revents & POLLIN)) {
              ::usleep(20 * 1000);  // hung up: nothing more to read
              continue;
            }
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            bytes.append(buf, static_cast<size_t>(n));
          }
        }) {}
  ~Collector() {
    stop = true;
    thread.join();
  }
  // What arrived since the last call, after a moment for the last bytes to land.
  std::string Take() {
    ::usleep(50 * 1000);
    std::lock_guard<std::mutex> lock(mutex);
    std::string taken;
    taken.swap(bytes);
    return taken;
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::string bytes;
  std::thread thread;
};

// One run of the kit: the caller on a socket pair in place of standard input/output, the
// sysop on a pseudo-terminal given as CONSOLE. The run's body gets the kit's Door; what
// the local screen showed at the end is kept, taken by an exit handler that runs before
// the kit's, as the module's would.
class DoorKitTest : public ::testing::Test {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    program_side = fds[0];
    caller = fds[1];
    settings.ComPort = 1;
    settings.BaudRate = 38400;
    settings.LocalMode = false;
    settings.MinutesLeft = 60;
    settings.StartClock = g_monotonic_ms;
    settings.CallerName = "SAMPLE CALLER";
    settings.DisplayMode = 5;  // no RIP probe: its 500 ms want the real clock
    settings.Console = {ConsoleKind::kPath, console.slave_path};
    g_pauses.clear();
    caller_reader = std::make_unique<Collector>(caller);
    sysop_window = std::make_unique<Collector>(console.master);
  }
  void TearDown() override {
    caller_reader.reset();
    sysop_window.reset();
    if (caller >= 0) ::close(caller);
    ::close(program_side);
  }

  int Run(const std::function<void(Door&)>& body) {
    int code = RunWithExitChain([&] {
      run_ = StartDoorKitFrom(settings, program_side, program_side);
      InstallExitHandler([this] { screen_at_end = run_->LocalScreenModel(); });
      body(*run_);
      EndModule(0);
    });
    caller_bytes += caller_reader->Take();
    return code;
  }

  // The caller's bytes since the last look.
  std::string CallerSaw() {
    std::string seen = caller_reader->Take();
    caller_bytes += seen;
    return seen;
  }
  void CallerTypes(std::string_view bytes) { WriteAll(caller, bytes); }
  void SysopTypes(std::string_view bytes) { WriteAll(console.master, bytes); }
  void SettleTerminals() { ::usleep(100 * 1000); }

  std::string WindowText(const LocalScreen& s) {
    std::string text;
    for (int row = 0; row < kWindowRows; ++row) text += ScreenRowText(s, row) + "\n";
    return text;
  }
  std::string StatusRow() { return ScreenRowText(run_->LocalScreenModel(), kStatusRow); }

  ScopedExitChain exit_chain_;
  std::shared_ptr<DoorRun> run_;  // the run of Run(), also after its end
  ScopedClock clock_{FakeMonotonic};
  ScopedPause pause_{RecordPause};
  NodeSettings settings;
  Pty console;
  int program_side = -1;
  int caller = -1;
  std::string caller_bytes;
  LocalScreen screen_at_end;
  std::unique_ptr<Collector> caller_reader;
  std::unique_ptr<Collector> sysop_window;
};

// A caller who keeps the kit busy and reads (almost) nothing: the time limit still ends
// the call when its minute is up, whether the kit is reading a flood of requests it
// can no longer answer or its own output waits for the caller. The caller lets a few
// bytes through now and then, so a write that waits always sees some progress.
TEST_F(DoorKitTest, TimeLimitEndsACallerWhoFloodsAndBarelyReads) {
  struct Case {
    const char* name;
    bool flood;
    size_t screen_bytes;  // written before the key wait
  };
  const Case cases[] = {
      {"a flood of requests", true, 0},
      {"the module's output waits", false, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int kit_side = fds[0], flooder = fds[1];
    int small = 4096;
    ::setsockopt(kit_side, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(flooder, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    settings.Telnet = TelnetSetting::kOn;
    settings.MinutesLeft = 1;
    settings.StartClock = g_monotonic_ms;
    std::atomic<bool> run_over{false}, gave_up{false};
    std::thread caller_side([&] {
      BlockEndingSignals();
      std::string requests;
      for (int i = 0; i < 1000; ++i) requests += "\xff\xfd\x18";  // each refused: WONT
      for (int tick = 0; !run_over; ++tick) {
        if (tick == 300 / 20) g_monotonic_ms += 61 * 1000;  // the minute is used up
        if (tick == 10000 / 20) {
          gave_up = true;  // a run still held: let it go, so the test ends
          ::shutdown(flooder, SHUT_RDWR);
          break;
        }
        if (c.flood) ::send(flooder, requests.data(), requests.size(), MSG_DONTWAIT);
        char few[100];
        ::recv(flooder, few, sizeof few, MSG_DONTWAIT);  // a trickle of progress
        ::usleep(20 * 1000);
      }
    });
    bool returned = false;
    int code = RunWithExitChain([&] {
      std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, kit_side, kit_side);
    DoorRun& door = *run;
      if (c.screen_bytes > 0) door.WriteText(std::string(c.screen_bytes, 'x'));
      door.ReadKey();
      returned = true;
    });
    run_over = true;
    caller_side.join();
    ::close(kit_side);
    ::close(flooder);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(gave_up) << "the time limit ended the call while the caller still held on";
  }
}

TEST_F(DoorKitTest, SignalsDuringTheExitHandlersAreOnlyNoted) {
  std::string after;
  int code = RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, program_side, program_side);
    DoorRun& door = *run;
    InstallExitHandler([&door, &after] {
      ::kill(::getpid(), SIGTERM);
      ::kill(::getpid(), SIGHUP);
      door.WriteLine("saved");  // never throws now
      after = "went on";
    });
    EndModule(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after, "went on");
  EXPECT_EQ(caller_reader->Take(), "saved\r\n");
}

}  // namespace

// The caller on a socket that keeps the boundaries of writes, so each write the kit
// makes arrives as one message; a thread takes them as they come, so the kit's drain at
// the end never waits on the test.
class CallerWritesTest : public DoorKitTest {
 public:
  void SetUp() override {
    DoorKitTest::SetUp();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    g_kit_side = fds[0];
    caller_side = fds[1];
    g_writes.clear();
    reader = std::thread([this] {
      BlockEndingSignals();
      while (!stop) {
        pollfd p{caller_side, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        // Taken and noted under the lock, so that once the kit's queue is empty every
        // write is in g_writes for whoever holds the lock next.
        std::lock_guard<std::mutex> lock(g_mutex);
        char buf[16384];
        ssize_t n = ::recv(caller_side, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) g_writes.emplace_back(buf, static_cast<size_t>(n));
      }
    });
  }
  void TearDown() override {
    stop = true;
    reader.join();
    ::close(g_kit_side);
    ::close(caller_side);
    DoorKitTest::TearDown();
  }
  // Once the caller has read everything sent (bounded), the writes so far, one each.
  static std::vector<std::string> Writes() {
    for (int i = 0; i < 500; ++i) {
      int queued = 0;
      if (::ioctl(g_kit_side, TIOCOUTQ, &queued) != 0 || queued == 0) break;
      ::usleep(10 * 1000);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_writes;
  }
  // Types bytes on fd once the write `after` has come, so the key meets the kit waiting.
  static std::thread TypeAfterWrite(std::string after, int fd, std::string bytes) {
    return std::thread([after, fd, bytes] {
      BlockEndingSignals();
      for (int i = 0; i < 1000; ++i) {
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          if (std::find(g_writes.begin(), g_writes.end(), after) != g_writes.end()) break;
        }
        ::usleep(10 * 1000);
      }
      WriteAll(fd, bytes);
    });
  }
  // A pause that marks where it began among the writes.
  static void MarkingPause(int) {
    Writes();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_writes.push_back("(pause)");
  }
  static inline int g_kit_side = -1;
  static inline std::mutex g_mutex;
  static inline std::vector<std::string> g_writes;
  int caller_side = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
};

TEST_F(CallerWritesTest, OutputLeavesInOneWriteBeforeEachWaitAndAtTheEnd) {
  settings.DisplayMode = 1;  // the RIP probe's write comes first, alone
  ScopedClock real_clock(nullptr);
  settings.StartClock = MonotonicMs();
  std::thread typist = TypeAfterWrite("\x1b[2J\x1b[1;33mYour command : \r\n", caller_side, "k");
  int code = RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, g_kit_side, g_kit_side);
    DoorRun& door = *run;
    door.ClearScreen();
    door.SetColor(14);
    door.WriteText("Your command");
    door.WriteLine(" : ");
    door.ReadKey();
    door.WriteLine("after the key");
    std::string hundred(100, 'x');
    for (int i = 0; i < 50; ++i) door.WriteText(hundred);  // 5000 bytes without a wait
    door.WriteText("last");
    EndModule(0);
  });
  typist.join();
  EXPECT_EQ(code, 0);
  std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], "\x1b[!");
  EXPECT_EQ(writes[1], "\x1b[2J\x1b[1;33mYour command : \r\n");
  EXPECT_EQ(writes[2].substr(0, 15), "after the key\r\n");
  EXPECT_GE(writes[2].size(), kLinkPendingMax) << "4 KiB waiting go out at once";
  EXPECT_LT(writes[2].size(), kLinkPendingMax + 100);
  EXPECT_EQ(writes[2].size() + writes[3].size(), 15 + 5000u + 4);
  EXPECT_TRUE(writes[3].ends_with("xlast")) << "the end sends what is left";
}

// A telnet link's opening offer leaves in the RIP probe's write, also when the FOSSIL
// warning's pause (a socket takes no line settings) flushes before the probe.
TEST_F(CallerWritesTest, TheTelnetOfferRidesWithTheRipProbe) {
  ScopedClock real_clock(nullptr);
  settings.StartClock = MonotonicMs();
  settings.DisplayMode = 1;
  settings.Telnet = TelnetSetting::kOn;
  settings.UseFossil = true;
  int code = RunWithExitChain([&] {
    StartDoorKitFrom(settings, g_kit_side, g_kit_side);
    EndModule(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(g_pauses, std::vector<int>{1500}) << "the warning's pause came first";
  std::vector<std::string> writes = Writes();
  ASSERT_FALSE(writes.empty());
  const char offer_and_probe[] = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\x1b[!";
  EXPECT_EQ(writes[0], std::string(offer_and_probe, sizeof offer_and_probe - 1));
}

TEST_F(CallerWritesTest, ThePendingOutputLeavesBeforeALockStep) {
  ScopedPause real_pause(nullptr);  // the guard's real steps
  ScratchDir game;
  std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(game.path.c_str()), 0);
  const std::string lock = game.File("SHARED.DAX");
  game.Write("SHARED.DAX", "");
  // Another node holds the lock, freshly (its change time moves, so it is never stale),
  // until the caller has the text written before the guard began to wait.
  std::atomic<bool> arrived_while_locked{false};
  std::thread other_node([&] {
    BlockEndingSignals();
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (!g_writes.empty() && g_writes[0] == "before the lock") {
          arrived_while_locked = true;
          break;
        }
      }
      ::chmod(lock.c_str(), 0644);
      ::usleep(10 * 1000);
    }
    ::unlink(lock.c_str());
  });
  int code = RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, g_kit_side, g_kit_side);
    DoorRun& door = *run;
    door.WriteText("before the lock");
    AcquireGuard("SHARED.DAT", false);
    ReleaseGuard("SHARED.DAT");
  });
  other_node.join();
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(arrived_while_locked);
}

TEST_F(CallerWritesTest, ThePendingOutputLeavesBeforeAPause) {
  ScopedPause marking(MarkingPause);
  std::thread sysop = TypeAfterWrite("before F10", console.master, kF10);
  int code = RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, g_kit_side, g_kit_side);
    DoorRun& door = *run;
    door.WriteText("before F10");
    door.ReadKey();
  });
  sysop.join();
  EXPECT_EQ(code, 0);
  std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "before F10") << "sent before the key wait";
  EXPECT_EQ(writes[1],
            "\r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!");
  EXPECT_EQ(writes[2], "(pause)") << "the F10 message went out before its pause";
}

TEST_F(CallerWritesTest, OutputWaitingWhenTheCarrierIsLostIsDropped) {
  bool returned = false;
  int code = RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKitFrom(settings, g_kit_side, g_kit_side);
    DoorRun& door = *run;
    InstallExitHandler([this, run] { screen_at_end = run->LocalScreenModel(); });
    door.WriteText("never sent");
    ::shutdown(caller_side, SHUT_WR);
    door.ReadKey();
    returned = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(Writes().empty());
  EXPECT_NE(WindowText(screen_at_end).find("Carrier Dropped, returning to BBS."), std::string::npos);
}
