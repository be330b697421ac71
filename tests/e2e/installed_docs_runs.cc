// How each command of the installed documents is tried: as written, through /bin/sh, in
// a scratch directory (a copy of the examples' game directory where it needs one), and
// what a sysop would then find checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/e2e/installed_docs_walk.h"
#include "tests/support/game_dir.h"
#include "tests/support/sysop_view.h"

namespace {

// A script through /bin/sh -ec in cwd, its standard input `input`.
ProgramOutput Shell(const std::string& script, const std::string& cwd, const std::string& input = "",
                    int max_ms = kTreeWaitMs) {
  // The whole input is written before the shell exists to read it, so it has to fit in the pipe's
  // buffer. Closing the write end gives the script an end of file after it.
  Pipe in;
  WriteAll(in.write, input);
  in.CloseWrite();
  SpawnOptions options;
  // With -e the script stops at the first plain command that fails, so exit code 0 speaks for the
  // earlier lines too, not just the last.
  options.args = {"-ec", script};
  options.env = kShellEnv;
  options.cwd = cwd;
  options.stdin_fd = in.read;
  return RunToEnd("/bin/sh", std::move(options), max_ms);
}

// A script through /bin/sh -ec in cwd, on the slave side of pty.
pid_t ShellOnTerminal(Pty& pty, const std::string& cwd, const std::string& script) {
  SpawnOptions options;
  options.cwd = cwd;
  options.env = kShellEnv;
  options.args = {"-ec", script};
  return SpawnOnTerminal("/bin/sh", pty, options);
}

// A copy of the examples' game directory in home, made as the documents make it.
std::string CopySampleGame(const Tree& tree, const ScratchDir& home) {
  ProgramOutput copy =
      Shell(tree.Localised("cp -r " + tree.examplesdir + "/game kelvarn-game"), home.path);
  // A fatal ASSERT needs a function that returns void, so a failed copy is recorded here and the
  // caller goes on.
  EXPECT_EQ(copy.exit_code, 0) << copy.err;
  return home.File("kelvarn-game");
}

// The reward the visit showed, checked in player.dat at the offsets sysop.md gives:
// record N starts at N * 236; DeathKnightSkill is the signed byte at 214.
void ExpectRewardAsShown(const std::string& seen, const std::string& before, const std::string& after,
                         int record) {
  // Six records make 1416 bytes. Both sizes are asserted before any indexing, so a truncated file
  // ends the check instead of being read past its end.
  ASSERT_EQ(before.size(), 6u * 236);
  ASSERT_EQ(after.size(), before.size());
  // For record 2 the base is 472, which puts its skill byte at 686.
  size_t base = static_cast<size_t>(record) * 236;
  int skill = after[base + 214] - before[base + 214];
  if (seen.find("DEATH KNIGHT SKILL POINT!") != std::string::npos) {
    EXPECT_EQ(skill, 1);
  } else {
    EXPECT_NE(seen.find("You have chosen poorly."), std::string::npos) << seen;
  }
  // Comparing the rest of the file byte by byte also catches a write that landed in another
  // player's record.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i != base + 214) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

// A watcher started by `watch_command` on a terminal of its own shows node 2's visit with
// node 2 on its status line, and gives the terminal back at Ctrl-].
void ExpectNodeTwoWatched(const Tree& tree, const std::string& game, const std::string& watch_command) {
  Pty terminal;
  // The visit must already be running on node 2 and stay up meanwhile; callers see to that by
  // leaving it at a prompt. exec puts the watcher in the shell's place, so the pid waited for
  // below is the watcher's.
  pid_t watcher = ShellOnTerminal(terminal, game, "exec " + tree.Localised(watch_command));
  SysopView view;
  // Not fatal, so that Ctrl-] is still sent and the watcher still waited for when the status line
  // never shows.
  EXPECT_TRUE(view.WaitFor(terminal.master, "Kelvarn - Node 2", kTreeWaitMs)) << view.StatusRow();
  EXPECT_NE(view.StatusRow().find("Kelvarn - Node 2"), std::string::npos) << view.StatusRow();
  WriteAll(terminal.master, "\x1d");
  EXPECT_EQ(WaitForExit(watcher, kTreeWaitMs), 0);
}

}  // namespace

// The command is a script that makes its own copy of the game as kelvarn-game, so no copy is
// prepared here and the player file to compare with is read from the installed examples.
void RunLocalVisit(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string before = ReadFile(tree.Here(tree.examplesdir + "/game/player.dat"));
  std::string script = tree.Localised(command);
  // Only the script's last line gets the exec, since the lines before it must still run in the
  // shell. Without a newline rfind gives npos, and npos + 1 is 0, so a one-line command gets it at
  // the front. A trailing newline would leave the exec on an empty line.
  script.insert(script.rfind('\n') + 1, "exec ");
  Pty pty;
  pid_t pid = ShellOnTerminal(pty, home.path, script);
  std::string seen;
  Answer(pty.master, kCoinVisit, &seen);
  // The rest of the output is kept as well, because the reward check looks in seen for the text
  // the visit ended with.
  seen += ReadToEnd(pty.master, kTreeWaitMs);
  ASSERT_EQ(WaitForExit(pid, kTreeWaitMs), 0) << seen;
  std::string game = home.File("kelvarn-game");
  EXPECT_TRUE(Marked(game, 0)) << seen;
  ExpectRewardAsShown(seen, before, ReadFile(game + "/player.dat"), 0);
}

// The visit is held at its first prompt while a watcher comes and goes, then played to the end,
// which also shows that the watcher's leaving did not disturb it.
void RunPseudoTerminalVisit(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  Pty pty;
  pid_t pid = ShellOnTerminal(pty, game, "exec " + tree.Localised(command));
  std::string seen;
  ASSERT_TRUE(ReadUntil(pty.master, "Your command, ", kTreeWaitMs, &seen)) << seen;
  ExpectNodeTwoWatched(tree, game, tree.bindir + "/kelvarn-watch 2");
  // The first step has no text to wait for: ReadUntil above has already taken that prompt off the
  // terminal.
  Answer(pty.master, {{"", "e"}, {"Your Choice, ", "f"}, {"MORE", "\r"}}, &seen);
  seen += ReadToEnd(pty.master, kTreeWaitMs);
  EXPECT_EQ(WaitForExit(pid, kTreeWaitMs), 0) << seen;
  EXPECT_TRUE(Marked(game, 2)) << seen;
}

// The reverse of RunPseudoTerminalVisit: here the watcher is the documented command, and the visit
// is a fixed one that gives it something to show.
void RunWatcher(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  Pty caller;
  pid_t visit = ShellOnTerminal(caller, game, "exec " + tree.Here(tree.bindir + "/kelvarn") + " 2 /N2");
  std::string seen;
  ASSERT_TRUE(ReadUntil(caller.master, "Your command, ", kTreeWaitMs, &seen)) << seen;
  ExpectNodeTwoWatched(tree, game, command);
  ::kill(visit, SIGTERM);
  // A visit told to stop by SIGTERM must still exit with 0, not die of the signal. Its exec above
  // makes the signal reach the program itself.
  EXPECT_EQ(WaitForExit(visit, kTreeWaitMs), 0);
}

namespace {

void RunTcpVisit(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  int port = FreePort();
  std::string served = std::regex_replace(tree.Localised(command), std::regex("2323"), std::to_string(port));
  Pipe err;
  SpawnOptions options;
  options.cwd = game;
  options.env = kShellEnv;
  // The server's error output is captured because systemd-socket-activate reports there how the
  // visit ended.
  options.stderr_fd = err.write;
  options.args = {"-ec", "exec " + served};
  pid_t pid = Spawn("/bin/sh", options);
  // With this copy of the write end closed, reading err can come to an end once the server's side
  // has closed too.
  err.CloseWrite();
  int caller = ConnectWhenListening(port);
  ASSERT_GE(caller, 0) << served;
  std::string seen;
  // Enter is sent as CR LF here, the telnet end of line, where the terminal visits send a bare CR.
  Answer(caller, {{"Your command, ", "e"}, {"Your Choice, ", "f"}, {"MORE", "\r\n"}}, &seen);
  seen += ReadToEnd(caller, kTreeWaitMs);
  ::close(caller);
  if (served.starts_with("socat")) {
    EXPECT_EQ(WaitForExit(pid, kTreeWaitMs), 0) << seen << ReadToEnd(err.read, 1000);
  } else {
    // systemd-socket-activate serves until it is stopped.
    std::string log;
    // The pid is the server's, so this log line is where the visit's own exit code can be seen.
    EXPECT_TRUE(ReadUntil(err.read, "died with code 0", kTreeWaitMs, &log)) << log;
    ::kill(pid, SIGTERM);
    // The exit code is not checked, as the server was stopped by the signal just sent.
    WaitForExit(pid, kTreeWaitMs);
  }
  // The module was handed the TCP socket itself: it opened the telnet negotiation.
  EXPECT_EQ(seen.rfind("\xff\xfb\x01", 0), 0u) << seen.substr(0, 40);
  EXPECT_TRUE(Marked(game, 2)) << seen;
}

}  // namespace

// Tries each command of the block on its own, with a new game directory and port, so one visit's
// mark cannot satisfy the check of the next.
void RunTcpVisits(const Tree& tree, const std::string& command) {
  // Lines, a backslash-newline keeping one going.
  std::string line;
  std::istringstream lines(command);
  for (std::string part; std::getline(lines, part);) {
    line += part;
    if (line.ends_with("\\")) {
      // getline dropped the newline, and the shell needs it after the backslash to join the two
      // lines as the document has them.
      line += "\n";
      continue;
    }
    SCOPED_TRACE(line);
    RunTcpVisit(tree, line);
    line.clear();
  }
}

void RunRemoveRegister(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  // Records 0 and 2 are marked for today first, so that the command has a register to remove.
  home.Write("kelvarn-game/KELVARN.DAT", RegisterBytes(TodayKey(), {0, 2}));
  ProgramOutput removed = Shell(command, game);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(Exists(game + "/KELVARN.DAT"));
}

namespace {

void ExpectDumpShowsTheRecord(const std::string& game, const std::string& command) {
  ProgramOutput dump = Shell(command, game);
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  std::smatch m;
  // The options are read from the command itself. For "-t d1 -j $((2 * 236 + 214)) -N 1" the width
  // is 1, the offset 472 + 214 = 686 and the count 1.
  ASSERT_TRUE(std::regex_search(command, m, std::regex(R"(-t d([12]) -j \$\(\(2 \* 236 \+ (\d+)\)\) -N (\d))")));
  size_t width = std::stoul(m[1]), offset = 2 * 236 + std::stoul(m[2]), count = std::stoul(m[3]);
  std::string file = ReadFile(game + "/player.dat");
  std::ostringstream expected;
  for (size_t at = offset; at < offset + count; at += width) {
    // The expected values are worked out from the file, signed and low byte first: bytes 2C 01
    // give 300, and FF FF give -1.
    int value = width == 1 ? static_cast<int8_t>(file[at])
                           : static_cast<int16_t>(static_cast<uint8_t>(file[at]) |
                                                  static_cast<uint8_t>(file[at + 1]) << 8);
    expected << ' ' << value;
  }
  // The first line: the offset, then the values.
  std::istringstream lines(dump.out);
  std::string first;
  std::getline(lines, first);
  std::istringstream words(first);
  std::string at;
  words >> at;
  std::ostringstream shown;
  for (int value; words >> value;) shown << ' ' << value;
  // The offset is read as decimal, so the command must ask for decimal addresses; od's default
  // octal would show 686 as 1256.
  EXPECT_EQ(std::stoul(at), offset) << dump.out;
  EXPECT_EQ(shown.str(), expected.str()) << dump.out;
}

}  // namespace

void RunDumpRecords(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  std::istringstream lines(command);
  int dumps = 0;
  for (std::string line; std::getline(lines, line); ++dumps) {
    SCOPED_TRACE(line);
    ExpectDumpShowsTheRecord(game, line);
  }
  // An empty command has no lines and would otherwise pass with nothing tried.
  EXPECT_GE(dumps, 1);
}

void RunLink(const Tree& tree, const std::string& command) {
  ScratchDir dir;
  ProgramOutput linked = Shell(tree.Localised(command), dir.path);
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // This compares the link's own text, not what it resolves to; running the link below then shows
  // that the target starts.
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("KELVARN.EXE")).string(),
            tree.Here(tree.bindir + "/kelvarn"));
  ProgramOutput version = Shell("./KELVARN.EXE --version", dir.path);
  EXPECT_EQ(version.out.rfind("kelvarn ", 0), 0u) << version.out << version.err;
}

void RunRemoveLink(const Tree& tree, const std::string& command) {
  ScratchDir dir;
  ASSERT_EQ(::symlink(tree.Here(tree.bindir + "/kelvarn").c_str(), dir.File("KELVARN.EXE").c_str()), 0);
  ProgramOutput removed = Shell(command, dir.path);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  struct stat st;
  // lstat looks at the link itself, so a link left behind counts even if its target were gone.
  EXPECT_NE(::lstat(dir.File("KELVARN.EXE").c_str(), &st), 0);
}

void RunInstaller(const Tree& tree, const std::string& command) {
  ScratchDir game;
  // The documents' example game directory is this scratch one.
  std::string script = std::regex_replace(tree.Localised(command), std::regex("/bbs/lord"), game.path);
  ProgramOutput install = Shell(script, game.path, "I\n\nQ\n");
  EXPECT_EQ(install.exit_code, 0) << install.err;
  EXPECT_NE(game.Read("3RDPARTY.DAT").find("KELVARN.EXE *\r\n`0Kelvarn\r\n"), std::string::npos)
      << game.Read("3RDPARTY.DAT");
  // And out again, as before the programs are removed.
  game.Write("KELVARN.DAT", RegisterBytes(TodayKey(), {1}));
  ProgramOutput uninstall = Shell(script, game.path, "U\n\nQ\n");
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
  EXPECT_EQ(game.Read("3RDPARTY.DAT").find("KELVARN.EXE"), std::string::npos);
  EXPECT_FALSE(Exists(game.File("KELVARN.DAT")));
}

void RunVersion(const Tree& tree, const std::string& command) {
  ScratchDir dir;
  ProgramOutput run = Shell(tree.Localised(command) + " --version", dir.path);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The name is what follows the last slash, or the whole command if there is none. The added
  // space keeps "kelvarn" from matching the output of "kelvarn-watch".
  EXPECT_EQ(run.out.rfind(command.substr(command.rfind('/') + 1) + " ", 0), 0u) << run.out;
}

void RunConfigSuffix(const Tree& tree, const std::string& command) {
  ScratchDir home;
  std::string game = CopySampleGame(tree, home);
  // A node2A.dat that only the suffix reads: its fault is what the start-up reports.
  home.Write("kelvarn-game/node2A.dat", "BBSTYPE NOSUCH\r\n");
  ProgramOutput run = Shell(tree.Localised(command), game);
  // The exit code is 0 even for a faulty configuration, so the proof that node2A.dat was read is
  // the error text.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("Invalid parameter"), std::string::npos) << run.err;
}

void RunShareTrial(const Tree& tree, const std::string& command) {
  // One machine's half of the trial, in a game directory made as the text says: 20
  // players, ddplus.ctl with BBSTYPE LOCAL and STATUS OFF, info.N a remote call for N-1.
  ScratchDir game;
  std::vector<PlayerRecord> records;
  // The six sample players are repeated to fill 20 records, so record 7 is made from player 1.
  for (int i = 0; i < 20; ++i) records.push_back(SampleRecord(SamplePlayers()[static_cast<size_t>(i % 6)], i));
  game.Write("player.dat", PlayerFileBytes(records));
  game.Write("ddplus.ctl", "BBSTYPE LOCAL\r\nSTATUS OFF\r\n");
  for (int n = 1; n <= 20; ++n) game.Write("info." + std::to_string(n), DropFileBytes(RemoteCall(std::to_string(n - 1))));
  std::string before = game.Read("player.dat");
  // Every visit's input stays open for its 30 seconds.
  ProgramOutput trial = Shell(tree.Localised(command), game.path, "", 90000);
  ASSERT_EQ(trial.exit_code, 0) << trial.err;
  std::string codes;
  for (const auto& entry : std::filesystem::directory_iterator(game.path)) {
    if (entry.path().filename().string().starts_with("codes.")) codes += ReadFile(entry.path());
  }
  // The visits may end in any order, so the lines of the codes files are gathered in a set and
  // looked up one by one; node 7's success is the line "7 0".
  std::set<std::string> lines;
  std::istringstream in(codes);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  for (int n = 1; n <= 20; ++n) {
    EXPECT_TRUE(lines.count(std::to_string(n) + " 0")) << n << ": " << codes;
    EXPECT_EQ(game.Read("err." + std::to_string(n)), "") << n;
    // Node n plays record n - 1, so node 1 marks record 0 and node 20 record 19.
    EXPECT_TRUE(Marked(game.path, n - 1)) << n;
  }
  std::string after = game.Read("player.dat");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    int gain = static_cast<int8_t>(after[i]) - static_cast<int8_t>(before[i]);
    // Only a skill byte may differ, and by one point at most. Byte 922 is 3 * 236 + 214, the skill
    // of record 3; a change elsewhere means the visits spoiled each other's writes.
    EXPECT_TRUE(gain == 0 || (i % 236 == 214 && gain == 1)) << "byte " << i;
  }
  EXPECT_FALSE(Exists(game.File("player.daX")));
  EXPECT_FALSE(Exists(game.File("KELVARN.DAX")));
}

void RunOnATerminal(const Tree&, const std::string& command) {
  ScratchDir dir;
  Pty pty;
  pid_t pid = ShellOnTerminal(pty, dir.path, command);
  // The output is read to its end before the wait, so the command cannot block on a full terminal
  // and its words are there for the failure message.
  std::string said = ReadToEnd(pty.master, kTreeWaitMs);
  EXPECT_EQ(WaitForExit(pid, kTreeWaitMs), 0) << said;
}

// The command's last word names the page, which is then opened as a file with -l, because man
// would not search the scratch tree by itself.
void RunMan(const Tree& tree, const std::string& command) {
  std::string program = command.substr(command.rfind(' ') + 1);
  SpawnOptions options;
  options.args = {"--warnings", "-l", tree.Here(tree.mandir + "/" + program + tree.man_suffix)};
  // PATH is given because man runs other programs to format a page; the fixed width keeps the
  // layout, and so its warnings, the same on any terminal.
  options.env = {{"MANWIDTH", "80"}, {"PATH", "/usr/bin:/bin"}};
  ProgramOutput page = RunToEnd("/usr/bin/man", std::move(options), kTreeWaitMs);
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_EQ(page.err, "");
  EXPECT_NE(page.out.find("NAME"), std::string::npos) << page.out.substr(0, 200);
}
