// Drives the real kelvarn-install the way a sysop's terminal does: keys on its standard
// input, the screen bytes on its standard output, reports on standard error, in a
// scratch game directory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

const std::string kEntry = "KELVARN.EXE *\r\n`0Kelvarn\r\n";

const std::string kClear = "\x1b[2J\x1b[H";
const std::string kGreen = "\x1b[0;32m";
const std::string kLightGreen = "\x1b[1;32m";

// The menu up to the cursor waiting after the prompt; `offered` is 'I' or 'U'.
std::string MenuToPrompt(char offered) {
  std::string option = offered == 'I' ? "nstall Kelvarn\n" : "ninstall Kelvarn\n";
  return kClear + kGreen + "Kelvarn Version 1.0          Pellmarch\n" + kLightGreen +
         "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n" + "\n" + kGreen + "<" +
         kLightGreen + offered + kGreen + ">" + option + kGreen + "<" + kLightGreen + "Q" +
         kGreen + ">uit to Dos\n" + "\n" + "Your Choice: ";
}

// One pass whose answer was read: the line end after the answer follows.
std::string Menu(char offered) { return MenuToPrompt(offered) + "\n"; }

std::string ActionDone(std::string_view message) {
  return std::string(message) + "\n" + "\n" + kGreen + "< ENTER >";
}

struct InstallerRun {
  std::string out;
  std::string err;
  int exit_code;
};

// Runs the installer with all of `keys` typed ahead and its input then closed.
// file_size_limit, when not zero, stands in for a disk that takes no more than that.
InstallerRun RunInstaller(const ScratchDir& dir, std::string_view keys, rlim_t file_size_limit = 0,
                 bool screen_closed = false) {
  Pipe in, out, err;
  // Typed before the start, so that a program that ends early cannot break the pipe
  // under the test.
  WriteAll(in.write, keys);
  in.CloseWrite();
  if (screen_closed) out.CloseRead();
  SpawnOptions options;
  options.cwd = dir.path;
  options.args = {"ignored", "arguments"};
  options.stdin_fd = in.read;
  options.stdout_fd = out.write;
  options.stderr_fd = err.write;
  rlimit old_limit{};
  if (file_size_limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = file_size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  pid_t pid = Spawn(BuiltProgram("kelvarn-install"), options);
  if (file_size_limit) ::setrlimit(RLIMIT_FSIZE, &old_limit);
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  InstallerRun run;
  if (!screen_closed) run.out = ReadToEnd(out.read);
  run.err = ReadToEnd(err.read);
  run.exit_code = WaitForExit(pid, 10000);
  return run;
}

TEST(InstallerE2E, InstallIntoMissingList) {
  ScratchDir dir;
  InstallerRun run = RunInstaller(dir, "i\n\nq\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, Menu('I') + ActionDone("Installed!") + Menu('U'));
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), kEntry);
  EXPECT_FALSE(dir.Exists("KELVARN.EXE"));
}

TEST(InstallerE2E, InstallIntoExistingList) {
  struct Case {
    const char* id;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty", "", kEntry},
      {"Ctrl-Z-terminated", "A.EXE *\r\nA\r\n\x1a" + std::string(100, 'j'),
       "A.EXE *\r\nA\r\n" + kEntry},
      {"Ctrl-Z long before the end", "A.EXE *\r\n\x1a" "A\r\n" + std::string(300, 'j'),
       "A.EXE *\r\n" + kEntry},
      {"LF lines, last unended", "A.EXE *\nA", "A.EXE *\nA\r\n" + kEntry},
      {"title line only", "`0Kelvarn\r\n", "`0Kelvarn\r\n" + kEntry},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("3RDPARTY.DAT", c.before);
    InstallerRun run = RunInstaller(dir, "I\n\nq\n");
    EXPECT_EQ(run.exit_code, 0) << c.id;
    EXPECT_EQ(run.out, Menu('I') + ActionDone("Installed!") + Menu('U')) << c.id;
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), c.after) << c.id;
  }
}

TEST(InstallerE2E, Uninstall) {
  struct Case {
    const char* id;
    std::string before;
    char offered;
    std::string after;
  } cases[] = {
      {"one entry", "A.EXE *\r\nA\r\n" + kEntry + "B.EXE *\r\nB\r\n", 'U',
       "A.EXE *\r\nA\r\nB.EXE *\r\nB\r\n"},
      {"zero entries", "A.EXE *\nA\n\x1a" "KELVARN.EXE *\r\n", 'I', "A.EXE *\r\nA\r\n"},
      {"lower case, path in front", "c:\\lord\\kelvarn.exe * /x\r\n`0Kelvarn\r\nB\r\n", 'U',
       "B\r\n"},
      {"two program lines in a row", "KELVARN.EXE *\r\n/games/KELVARN.EXE *\r\n`0Kelvarn\r\n",
       'U', "`0Kelvarn\r\n"},
      {"program line last", "B\r\nKELVARN.EXE *\r\n", 'U', "B\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("3RDPARTY.DAT", c.before);
    dir.Write("KELVARN.DAT", std::string(152, '\0'));
    InstallerRun run = RunInstaller(dir, "u\n\nq\n");
    EXPECT_EQ(run.exit_code, 0) << c.id;
    EXPECT_EQ(run.err, "") << c.id;
    EXPECT_EQ(run.out, Menu(c.offered) + ActionDone("Uninstalled  :(") + Menu('I')) << c.id;
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), c.after) << c.id;
    EXPECT_FALSE(dir.Exists("KELVARN.DAT")) << c.id;
    EXPECT_FALSE(dir.Exists("temp")) << c.id;
  }
}

TEST(InstallerE2E, SecondInstallAddsACopyAndUninstallRemovesBoth) {
  ScratchDir dir;
  dir.Write("3RDPARTY.DAT", "A\r\n" + kEntry);
  InstallerRun run = RunInstaller(dir, "i\n\nU\n\nq\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Menu('U') + ActionDone("Installed!") + Menu('U') +
                         ActionDone("Uninstalled  :(") + Menu('I'));
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), "A\r\n");
}

TEST(InstallerE2E, EmptyAnswerCostsTheNextLineAndOtherAnswersRedrawTheMenu) {
  ScratchDir dir;
  // The empty line swallows "i"; "xyz" is no choice; "Q" quits.
  InstallerRun run = RunInstaller(dir, "\ni\nxyz\nQ\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Menu('I') + Menu('I') + Menu('I'));
  EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
}

TEST(InstallerE2E, UninstallWithoutListFailsWith2AndLeavesAnEmptyWorkFile) {
  ScratchDir dir;
  dir.Write("KELVARN.DAT", "register");
  InstallerRun run = RunInstaller(dir, "u\n\nq\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, Menu('I'));
  EXPECT_NE(run.err.find("Error 2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3RDPARTY.DAT"), std::string::npos) << run.err;
  EXPECT_TRUE(dir.Exists("temp"));
  EXPECT_EQ(dir.Read("temp"), "");
  EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
  EXPECT_EQ(dir.Read("KELVARN.DAT"), "register");
}

TEST(InstallerE2E, EndOfInputIsAFailedKeyboardRead) {
  struct Case {
    const char* id;
    std::string keys;
    std::string out;
    std::string list;
  } cases[] = {
      {"at the prompt", "", MenuToPrompt('I'), ""},
      {"in the line an empty answer costs", "\n", MenuToPrompt('I'), ""},
      {"at the pause", "i\n", Menu('I') + ActionDone("Installed!"), kEntry},
      {"last line without its end still counts", "q", Menu('I'), ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    InstallerRun run = RunInstaller(dir, c.keys);
    bool quits = c.keys == "q";
    EXPECT_EQ(run.exit_code, quits ? 0 : 100) << c.id;
    EXPECT_EQ(run.out, c.out) << c.id;
    EXPECT_EQ(run.err.find("Error 100") != std::string::npos, !quits) << c.id << run.err;
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), c.list) << c.id;
  }
}

TEST(InstallerE2E, ClosedScreenFailsWith101) {
  ScratchDir dir;
  InstallerRun run = RunInstaller(dir, "i\n\nq\n", 0, /*screen_closed=*/true);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("Error 101"), std::string::npos) << run.err;
  EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
}

TEST(InstallerE2E, FullDiskLeavesTheListsTextAsItWas) {
  {
    ScratchDir dir;
    dir.Write("3RDPARTY.DAT", "A.EXE *\r\nA\r\n\x1a");
    InstallerRun run = RunInstaller(dir, "i\n\nq\n", 20);
    EXPECT_EQ(run.exit_code, 101) << "install into list";
    EXPECT_NE(run.err.find("Error 101 writing 3RDPARTY.DAT"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, Menu('I'));
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), "A.EXE *\r\nA\r\n");
  }
  {
    ScratchDir dir;
    InstallerRun run = RunInstaller(dir, "i\n\nq\n", 10);
    EXPECT_EQ(run.exit_code, 101) << "install into missing list";
    EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
  }
  {
    ScratchDir dir;
    const std::string list = kEntry + std::string(80, 'x') + "\r\n";
    dir.Write("3RDPARTY.DAT", list);
    dir.Write("KELVARN.DAT", "register");
    InstallerRun run = RunInstaller(dir, "u\n\nq\n", 40);
    EXPECT_EQ(run.exit_code, 101) << "uninstall";
    EXPECT_NE(run.err.find("Error 101 writing temp"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), list);
    EXPECT_FALSE(dir.Exists("temp"));
    EXPECT_EQ(dir.Read("KELVARN.DAT"), "register");
  }
}

// A module list too large for the memory the installer may have (it reads the list
// whole, to rewrite it byte for byte): the allocation that fails is error 8 with its report, through the exit chain (the colours are put back),
// and the list is as it was.
TEST(InstallerE2E, AnAllocationThatFailsIsErrorEight) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address-space limit";
#endif
  ScratchDir dir;
  rlim_t peak = 0;
  {
    Pty pty;
    SpawnOptions options;
    options.cwd = dir.path;
    pid_t pid = SpawnOnTerminal(BuiltProgram("kelvarn-install"), pty, options);
    std::string out;
    ASSERT_TRUE(ReadUntil(pty.master, "Your Choice: ", 10000, &out)) << out;
    peak = AddressSpacePeak(pid);
    WriteAll(pty.master, "q\n");
    ASSERT_EQ(WaitForExit(pid, 10000), 0);
  }
  ASSERT_GT(peak, 0u);
  std::string list = "OTHER.EXE *\r\nOther module\r\n" + std::string(64 << 20, ';') + "\r\n";
  dir.Write("3RDPARTY.DAT", list);
  Pty pty;
  Pipe err;
  SpawnOptions options;
  options.cwd = dir.path;
  options.stderr_fd = err.write;
  options.limits = {{RLIMIT_AS, peak + (16 << 20)}};
  pid_t pid = SpawnOnTerminal(BuiltProgram("kelvarn-install"), pty, options);
  err.CloseWrite();
  // The menu reads the list to know what to offer: that is where it fails.
  std::string out = ReadToEnd(pty.master);
  EXPECT_EQ(WaitForExit(pid, 10000), 8);
  EXPECT_EQ(ReadToEnd(err.read), "Error 8 (insufficient memory)\n");
  EXPECT_TRUE(out.ends_with("\x1b[0m")) << "the colours are put back";
  EXPECT_TRUE(dir.Read("3RDPARTY.DAT") == list);
  EXPECT_FALSE(dir.Exists("temp"));
}

// A list that is a link to a file on another file system cannot be replaced in one step
// by a removal: error 17, the list as it was, and no work file left behind.
TEST(InstallerE2E, AListLinkedOntoAnotherFileSystemFailsWith17) {
  ScratchDir dir;
  char other_template[] = "/dev/shm/kelvarn-test-XXXXXX";
  const char* other = ::mkdtemp(other_template);
  if (other == nullptr) GTEST_SKIP() << "no directory in /dev/shm to link to";
  struct stat here, there;
  ASSERT_EQ(::stat(dir.path.c_str(), &here), 0);
  ASSERT_EQ(::stat(other, &there), 0);
  const std::string target = std::string(other) + "/3RDPARTY.DAT";
  const std::string before = "A.EXE *\r\nA\r\n" + kEntry;
  {
    FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(before.data(), 1, before.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(::symlink(target.c_str(), dir.File("3RDPARTY.DAT").c_str()), 0);
  InstallerRun run;
  if (here.st_dev != there.st_dev) run = RunInstaller(dir, "U\n\nq\n");
  std::string after = dir.Read("3RDPARTY.DAT");  // through the link
  ::unlink(target.c_str());
  ::rmdir(other);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the scratch directory's file system";
  EXPECT_EQ(run.exit_code, 17) << run.err;
  EXPECT_EQ(run.err, "Error 17 renaming temp (not same device)\n");
  EXPECT_EQ(after, before) << "the list as it was";
  EXPECT_FALSE(dir.Exists("temp"));
}

// On a terminal, every end puts the colours back, so the shell after it is not green;
// on a pipe the bytes stay exactly the menu's.
TEST(InstallerE2E, EveryEndOnATerminalResetsTheColor) {
  const std::string kReset = "\x1b[0m";
  struct Case {
    const char* id;
    std::string keys;  // typed at the first prompt, after the signal if there is one
    int signal_number;
    int exit_code;
  } cases[] = {
      {"quit", "q\n", 0, 0},
      {"end of input", "\x04", 0, 100},
      {"failed removal", "u\n", 0, 2},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGINT", "", SIGINT, 128 + SIGINT},
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT},
      {"SIGUSR1", "", SIGUSR1, 128 + SIGUSR1},
      {"SIGRTMAX", "", SIGRTMAX, 128 + SIGRTMAX},
      {"SIGSEGV", "", SIGSEGV, 128 + SIGSEGV},
      {"SIGABRT", "", SIGABRT, 128 + SIGABRT},
      {"SIGIO is ignored", "q\n", SIGIO, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Pty pty;
    Pipe err;
    SpawnOptions options;
    options.cwd = dir.path;
    options.stderr_fd = err.write;
    options.limits = {{RLIMIT_CORE, 0}};
    pid_t pid = SpawnOnTerminal(BuiltProgram("kelvarn-install"), pty, options);
    err.CloseWrite();
    std::string out;
    ASSERT_TRUE(ReadUntil(pty.master, "Your Choice: ", 10000, &out)) << c.id << ": " << out;
    if (c.signal_number) ::kill(pid, c.signal_number);
    if (!c.keys.empty()) WriteAll(pty.master, c.keys);
    out += ReadToEnd(pty.master);
    EXPECT_EQ(WaitForExit(pid, 10000), c.exit_code) << c.id;
    ASSERT_GE(out.size(), kReset.size()) << c.id;
    EXPECT_EQ(out.substr(out.size() - kReset.size()), kReset) << c.id << ": " << out;
  }
  ScratchDir dir;
  EXPECT_EQ(RunInstaller(dir, "q\n").out.find(kReset), std::string::npos);
}

}  // namespace
