#include "door/startup_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "hostio/end_module.h"
#include "hostio/node_settings.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"

namespace {

// The wait and the kit's exit handler leave marks in the same stream, so the order of
// text, pause and shutdown shows in the captured bytes.
void MarkWait(int ms) {
  std::string mark = "<wait " + std::to_string(ms) + ">";
  (void)!::write(STDERR_FILENO, mark.data(), mark.size());
}

struct ChildResult {
  int exit_code = -1;
  std::string err;
  std::string out;
};

// A start-up from the command line `args` in the game directory `game`: the settings are
// read as a run reads them, and the error they give is shown by StartupError, in a child,
// inside the exit chain, with the door kit's own handler installed. A start-up that finds
// no error writes "<no error>" and ends with exit code 99.
ChildResult RunStartup(const std::string& game, const std::vector<std::string>& args,
                       void (*wait_ms)(int) = MarkWait) {
  Pipe err, out;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err.write, STDERR_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    err.CloseRead();
    out.CloseRead();
    if (::chdir(game.c_str()) != 0) ::_exit(98);
    ScopedExitChain chain;
    ScopedStartupErrorWait wait(wait_ms);
    InstallExitHandler([] { (void)!::write(STDERR_FILENO, "<kit shutdown>", 14); });
    int code = RunWithExitChain([&] {
      NodeSettings settings;
      std::optional<std::string> error = ReadStartupSettings(args, settings);
      if (!error) {
        (void)!::write(STDERR_FILENO, "<no error>", 10);
        EndModule(99);
      }
      StartupError(*error);
      (void)!::write(STDERR_FILENO, "<returned>", 10);
    });
    ::_exit(code);
  }
  err.CloseWrite();
  out.CloseWrite();
  ChildResult result;
  result.err = ReadToEnd(err.read);
  result.out = ReadToEnd(out.read);
  result.exit_code = WaitForExit(pid, 10000);
  return result;
}

// Each start-up error from what sets it off: a file missing, a bad line, a bad argument.
TEST(StartupError, TextBellsWaitAndEnd) {
  struct Case {
    const char* id;
    std::vector<std::string> args;
    std::vector<std::string> missing;             // files taken out of the sample node 2
    std::vector<std::string> config_lines;        // added to node2.dat
    std::string drop_line_5;                      // "" keeps the sample's
    std::string shown;
  } cases[] = {
      {"missing configuration", {"2"}, {"node2.dat"}, {}, "",
       "Configuration file, node2.dat, is missing!"},
      {"invalid parameter", {"2"}, {}, {"STATUS YES"}, "", "Invalid parameter"},
      {"missing drop file", {"2"}, {"info.2"}, {}, "", "Error in opening \"INFO.2\""},
      {"bad number", {"2"}, {}, {}, "eighty", "Invalid number on line 5 of INFO.2"},
      {"terminal controls in an argument are not sent raw",
       {"\x1b]0;x\a\r\x7f\x9b" "2J\xe9"}, {}, {}, "",
       "Invalid node number: ?]0;x???" "?2J\xe9"},
      {"empty argument", {""}, {}, {}, "", "Invalid node number: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir game;
    WriteSampleGameDir(game.path, 2, RemoteCall("1"), c.config_lines);
    if (!c.drop_line_5.empty()) {
      std::string drop = game.Read("info.2");
      size_t at = 0;
      for (int line = 1; line < 5; ++line) at = drop.find("\r\n", at) + 2;
      drop.replace(at, drop.find("\r\n", at) - at, c.drop_line_5);
      game.Write("info.2", drop);
    }
    for (const std::string& name : c.missing) ASSERT_EQ(::unlink(game.File(name).c_str()), 0);
    ChildResult result = RunStartup(game.path, c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "\a\aERROR: " + c.shown + "\n\a\a<wait 2000><kit shutdown>");
    EXPECT_EQ(result.out, "");
  }
}

TEST(StartupError, RealPauseEndsTheRun) {
  ScratchDir game;
  WriteSampleGameDir(game.path, 2, RemoteCall("1"), {"STATUS YES"});
  ChildResult result = RunStartup(game.path, {"2"}, nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "\a\aERROR: Invalid parameter\n\a\a<kit shutdown>");
}

}  // namespace
