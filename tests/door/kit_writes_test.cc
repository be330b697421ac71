// When the run's output leaves, in-process: each write the run makes is one write of the
// caller's port, read at each of the run's sleeps and pauses; and a caller who keeps the
// run busy and reads (almost) nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/link.h"
#include "hostio/file_guard.h"
#include "tests/support/kit_script.h"

namespace {

TEST(KitWrites, OutputLeavesInOneWriteBeforeEachWaitAndAtTheEnd) {
  KitScript s;
  s.settings.DisplayMode = 1;  // the RIP probe's write comes first, alone
  s.CallerTypes("RIPSCRIP015400");  // answered at once: the probe's wait is on the real clock
  s.steps = {Caller("k")};          // at the key wait, once the prompt has gone
  int code = s.Run([&](DoorRun& door) {
    door.ClearScreen();
    door.SetColor(14);
    door.WriteText("Your command");
    door.WriteLine(" : ");
    door.ReadKey();
    door.WriteLine("after the key");
    std::string hundred(100, 'x');
    for (int i = 0; i < 50; ++i) door.WriteText(hundred);  // 5000 bytes without a wait
    door.WriteText("last");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.next_step, s.steps.size());
  const std::vector<std::string>& writes = s.caller_writes;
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
// warning's pause (the caller's port, as a socket, takes no line settings) flushes before
// the probe.
TEST(KitWrites, TheTelnetOfferRidesWithTheRipProbe) {
  KitScript s;
  s.settings.DisplayMode = 1;
  s.settings.Telnet = TelnetSetting::kOn;
  s.settings.UseFossil = true;
  s.CallerTypes("RIPSCRIP015400");
  int code = s.Run([](DoorRun&) {});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.pauses, std::vector<int>{1500}) << "the warning's pause came first";
  ASSERT_GE(s.caller_writes.size(), 2u);
  EXPECT_EQ(s.caller_writes[0], "(pause)") << "nothing went out alone before the pause";
  const char offer_and_probe[] = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\x1b[!";
  EXPECT_EQ(s.caller_writes[1], std::string(offer_and_probe, sizeof offer_and_probe - 1));
}

TEST(KitWrites, ThePendingOutputLeavesBeforeALockStep) {
  ScratchDir game;
  std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(game.path.c_str()), 0);
  const std::string lock = game.File("SHARED.DAX");
  game.Write("SHARED.DAX", "");
  // The lock step's wait is the lock-file guard's, on a descriptor and the real clock.
  KitScript s(OnDescriptors{SOCK_SEQPACKET});
  // Another node holds the lock, freshly (its change time moves, so it is never stale),
  // until the caller has the text written before the guard began to wait.
  bool arrived_while_locked = false;
  int steps = 0;
  s.at_each_sleep = [&](KitScript& script) {
    if (arrived_while_locked) return false;
    if (!script.caller_writes.empty() && script.caller_writes[0] == "before the lock") {
      arrived_while_locked = true;
      ::unlink(lock.c_str());
    } else if (++steps < 1000) {
      ::chmod(lock.c_str(), 0644);
    } else {
      ::unlink(lock.c_str());
    }
    return true;
  };
  int code = s.Run([&](DoorRun& door) {
    door.WriteText("before the lock");
    AcquireGuard("SHARED.DAT", false);
    ReleaseGuard("SHARED.DAT");
  });
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(s.ran_out);
  EXPECT_TRUE(arrived_while_locked);
}

TEST(KitWrites, ThePendingOutputLeavesBeforeAPause) {
  KitScript s;
  s.steps = {Sysop(kF10)};  // at the key wait, once "before F10" has gone
  int code = s.Run([](DoorRun& door) {
    door.WriteText("before F10");
    door.ReadKey();
  });
  EXPECT_EQ(code, 0);
  const std::vector<std::string>& writes = s.caller_writes;
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "before F10") << "sent before the key wait";
  EXPECT_EQ(writes[1],
            "\r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!");
  EXPECT_EQ(writes[2], "(pause)") << "the F10 message went out before its pause";
}

TEST(KitWrites, OutputWaitingWhenTheCarrierIsLostIsDropped) {
  KitScript s;
  bool returned = false;
  int code = s.Run([&](DoorRun& door) {
    door.WriteText("never sent");
    s.caller_port.EndInput();
    door.ReadKey();
    returned = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(s.caller_writes.empty());
  EXPECT_NE(s.WindowAtEnd().find("Carrier Dropped, returning to BBS."), std::string::npos);
}

// A caller who keeps the run busy and reads (almost) nothing: the time limit still ends
// the call when its minute is up, whether the run is reading a flood of requests it can
// no longer answer or its own output waits for the caller. The caller lets a few bytes
// through at each of the run's sleeps, so a write that waits always sees some progress.
TEST(KitWrites, TimeLimitEndsACallerWhoFloodsAndBarelyReads) {
  struct Case {
    const char* name;
    bool flood;
    size_t screen_bytes;  // written before the key wait
  };
  const Case cases[] = {
      {"a flood of requests", true, 0},
      {"the module's output waits", false, 1 << 20},
  };
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += "\xff\xfd\x18";  // each refused: WONT
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitScript s;
    s.caller_port.window = 8192;
    s.settings.Telnet = TelnetSetting::kOn;
    s.settings.MinutesLeft = 1;
    s.caller_reads = false;
    int sleeps = 0;
    bool gave_up = false;
    s.at_each_sleep = [&](KitScript& script) {
      ++sleeps;
      if (sleeps == 15) script.Advance(61 * 1000);  // the minute is used up
      if (sleeps == 500) {
        gave_up = true;  // a run still held: let it go, so the test ends
        script.caller_port.HangUp();
        return true;
      }
      if (gave_up) return true;
      if (c.flood) script.caller_port.Type(requests);
      script.caller_port.Read(100);  // a trickle of progress
      return true;
    };
    bool returned = false;
    int code = s.Run([&](DoorRun& door) {
      if (c.screen_bytes > 0) door.WriteText(std::string(c.screen_bytes, 'x'));
      door.ReadKey();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(gave_up) << "the time limit ended the call while the caller still held on";
  }
}

}  // namespace
