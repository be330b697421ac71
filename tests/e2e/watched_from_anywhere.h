// The fixture of the tests of kelvarn-watch attached from another terminal: a remote
// call with no console of its own (the caller on a PtyCall), the sysop's terminal for the
// watcher, and short runs of the watcher off any terminal.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/watch_socket.h"
#include "tests/support/game_checks.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/pty_call.h"
#include "tests/support/sysop_view.h"
#include "tests/support/terminal_modes.h"

inline constexpr int kWatchWaitMs = 10000;

// The watch socket's name prefix of the game directory `dir`, as a run there works it
// out; nullopt when it cannot be.
inline std::optional<std::string> WatchNamePrefixOf(const std::string& dir) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(dir.c_str()) != 0) return std::nullopt;
  std::optional<std::string> prefix = WatchNamePrefixHere();
  if (::chdir(cwd) != 0) return std::nullopt;
  return prefix;
}

// kelvarn-watch: a remote call with no console of its own, watched from another terminal.
class WatchedFromAnywhere : public ::testing::Test {
 protected:
  void SetUp() override {
    DropFileLines drop = RemoteCall("5", 30);
    drop.caller_name = "Elspeth Caller";
    WriteSampleGameDir(dir_.path, 1, drop);
    ::chmod(dir_.path.c_str(), 0755);  // another user's watcher must find the directory
    players_ = dir_.Read("player.dat");
    call_.emplace(dir_);
    ASSERT_TRUE(CallerSees("Your command, "));
  }
  void TearDown() override {
    if (watcher_ > 0) WaitForExit(watcher_, 1);
  }
  bool CallerSees(std::string_view text) { return call_->Expect(text); }
  void CallerTypes(std::string_view keys) { call_->Send(keys); }
  // The run's exit code, once it ended and all it sent was read.
  int RunEnds() { return call_->Finish(); }
  // The caller turns back at the approach and the visit ends in order, marked.
  void CallerTurnsBackAndEnds() {
    CallerTypes("r");
    ASSERT_TRUE(CallerSees("MORE"));
    CallerTypes("\r");
    EXPECT_EQ(RunEnds(), 0);
    EXPECT_TRUE(MarkedOnTheFixedDay(dir_, 5));
  }
  // kelvarn-watch for `user` (this test's own when empty): another user runs a copy that
  // any user may reach, made by UseWatcherCopy first.
  std::string Watcher(const std::string& user) const {
    return user.empty() ? BuiltProgram("kelvarn-watch") : watcher_copy_;
  }
  // False, with *why, when no copy can be made (the test then skips, saying why).
  bool UseWatcherCopy(std::string* why) {
    watcher_copy_ = CopyForAnyUser(BuiltProgram("kelvarn-watch"), bin_, why);
    return !watcher_copy_.empty();
  }
  // kelvarn-watch with `args` on the sysop's terminal; its messages go to out_ and err_.
  pid_t StartWatcher(std::vector<std::string> args, const std::string& user = "") {
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = std::move(args);
    o.stdin_fd = o.stdout_fd = sysop_.slave;
    o.stderr_fd = err_.write;
    o.controlling_tty = sysop_.slave;
    o.run_as_user = user;
    o.env = {{"LC_ALL", "C"}};
    o.limits = {{RLIMIT_CORE, 0}};
    return Spawn(Watcher(user), o);
  }
  // A short run of kelvarn-watch off the terminal: its exit code, *out and *err.
  int RunWatcher(std::vector<std::string> args, std::string* out, std::string* err,
                 const std::string& user = "") {
    Pipe out_pipe, err_pipe;
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = std::move(args);
    o.stdout_fd = out_pipe.write;
    o.stderr_fd = err_pipe.write;
    o.run_as_user = user;
    pid_t pid = Spawn(Watcher(user), o);
    out_pipe.CloseWrite();
    err_pipe.CloseWrite();
    *out = ReadToEnd(out_pipe.read, kWatchWaitMs);
    *err = ReadToEnd(err_pipe.read, kWatchWaitMs);
    return WaitForExit(pid, kWatchWaitMs);
  }
  bool SysopSees(int row, std::string_view text) {
    bool ok = view_.WaitFor(sysop_.master, text, kWatchWaitMs, row);
    EXPECT_TRUE(ok) << "sysop row " << row << " never showed " << text << "; row 23 shows "
                    << view_.Row(23);
    return ok;
  }
  void ExpectSysopTerminalAsFound() {
    termios now;
    ASSERT_EQ(::tcgetattr(sysop_.slave, &now), 0);
    EXPECT_TRUE(SameModes(now, sysop_mode_)) << "the watcher's terminal is put back";
  }
  // The watcher's end: its exit code, with what it said after putting its terminal back,
  // read until it ended and then what the terminal still held.
  int WatcherEnds() {
    std::string said;
    int code = ReadUntilExit(sysop_.master, watcher_, kWatchWaitMs, &said);
    watcher_ = -1;
    said += ReadFor(sysop_.master, 50, 1000);
    view_.Take(said);
    return code;
  }

  ScratchDir dir_, bin_;
  std::string watcher_copy_;
  std::optional<PtyCall> call_;  // started once the game directory is written
  Pty sysop_;
  Pipe err_;
  termios sysop_mode_{};
  pid_t watcher_ = -1;
  std::string players_;
  SysopView view_;
};
