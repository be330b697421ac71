// The speed a DEVICE link is set to, from the drop file: line 10, or line 11 (the locked
// speed) when it is not 0; a negative line 10 leaves the speed as the BBS set it.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/support/fixed_run.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

TEST(DeviceSpeed, TheLockedSpeedWinsOverTheConnectionSpeed) {
  struct Case {
    const char* id;
    long baud;
    long locked;
    speed_t set;
  } cases[] = {
      {"no locked speed: line 10", 38400, 0, B38400},
      {"a locked speed below line 10", 38400, 19200, B19200},
      {"a locked speed above line 10", 2400, 115200, B115200},
      {"line 10 negative, no locked speed: as found", -1, 0, B1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Pty device;
    termios found;
    ASSERT_EQ(::tcgetattr(device.slave, &found), 0);
    ::cfsetispeed(&found, B1200);  // as the BBS left it
    ::cfsetospeed(&found, B1200);
    ASSERT_EQ(::tcsetattr(device.slave, TCSANOW, &found), 0);
    ScratchDir dir;
    DropFileLines drop = RemoteCall("1");
    drop.baud_rate = c.baud;
    drop.locked_baud = c.locked;
    WriteSampleGameDir(dir.path, 1, drop, {"DEVICE " + device.slave_path});
    SpawnOptions o;
    o.cwd = dir.path;
    o.args = {"1"};
    pid_t run = Spawn(FixedKelvarn(o), o);
    std::string seen;
    ASSERT_TRUE(ReadUntil(device.master, "Your command, ", 10000, &seen)) << seen;
    termios during;
    ASSERT_EQ(::tcgetattr(device.slave, &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), c.set);
    EXPECT_EQ(::cfgetispeed(&during), c.set);
    WriteAll(device.master, "r");
    ASSERT_TRUE(ReadUntil(device.master, "MORE", 10000, &seen));
    WriteAll(device.master, "\r");
    EXPECT_EQ(WaitForExit(run, 10000), 0);
  }
}

}  // namespace
