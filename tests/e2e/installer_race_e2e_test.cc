// Two sysops (or a script and a sysop) running kelvarn-install in one game directory at
// the same moment, while the host reads the module list on another node: the two take
// turns on the list, the host never sees another module's entry missing, and neither
// installer reports an error for work the other one did.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

const std::string kEntry = "KELVARN.EXE *\r\n`0Kelvarn\r\n";

// A large list of other modules' entries (about 4 MiB), each "MODnnnnnn.EXE *" and its
// title, so that a removal's copy takes long enough for the other installer to meet it.
constexpr int kOtherModules = 110000;

std::string OtherModules(int from, int to) {
  std::string list;
  char line[64];
  for (int i = from; i < to; ++i) {
    std::snprintf(line, sizeof line, "MOD%06d.EXE *\r\n`2Module %d\r\n", i, i);
    list += line;
  }
  return list;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The installer at its menu, driven key by key as a sysop's terminal does.
class InstallerAtMenu {
 public:
  explicit InstallerAtMenu(const ScratchDir& dir) {
    SpawnOptions options;
    options.cwd = dir.path;
    options.stdin_fd = in_.read;
    options.stdout_fd = out_.write;
    options.stderr_fd = err_.write;
    pid_ = Spawn(BuiltProgram("kelvarn-install"), options);
    in_.CloseRead();
    out_.CloseWrite();
    err_.CloseWrite();
  }
  bool WaitFor(std::string_view text, int timeout_ms = 20000) {
    return ReadUntil(out_.read, text, timeout_ms, &out);
  }
  // Keys for one that has ended are lost, as on a closed terminal.
  void Type(std::string_view keys) {
    sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    WriteAll(in_.write, keys);
    ::signal(SIGPIPE, old);
  }
  // Quits at the next menu and collects what is left.
  void Finish() {
    in_.CloseWrite();
    out += ReadToEnd(out_.read, 30000);
    err = ReadToEnd(err_.read, 30000);
    exit_code = WaitForExit(pid_, 30000);
  }
  std::string out;
  std::string err;
  int exit_code = -1;

 private:
  Pipe in_, out_, err_;
  pid_t pid_ = -1;
};

// The host starting on another node: reads the list again and again while the race runs
// and keeps every version it saw in which another module's entry is missing.
class HostReadingTheList {
 public:
  HostReadingTheList(const std::string& path, int others) : path_(path), others_(others) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HostReadingTheList() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reads = 0;
  std::vector<std::string> short_lists;  // a summary of each bad version seen

 private:
  void Run() {
    while (!done_) {
      int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // no list at that moment: the host finds no modules
      std::string bytes;
      char buffer[1 << 16];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
      ::close(fd);
      ++reads;
      int seen = Count(bytes, ".EXE *\r\n`2Module ");
      if (seen != others_ && short_lists.size() < 5) {
        short_lists.push_back(std::to_string(seen) + " of " + std::to_string(others_) +
                              " other modules, " + std::to_string(bytes.size()) + " bytes");
      }
    }
  }
  std::string path_;
  int others_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(InstallerRaceE2E, TwoInstallersTakeTurnsAndTheHostNeverSeesAModuleMissing) {
  const std::string others = OtherModules(0, kOtherModules / 2) + kEntry +
                             OtherModules(kOtherModules / 2, kOtherModules);
  const std::string without = OtherModules(0, kOtherModules);
  struct Case {
    const char* id;
    bool list_there;
    std::string answers;              // one installer per answer, each typed at once
    std::vector<std::string> finals;  // what the list may hold afterwards
    int others;                       // other modules in the list
    int races;
  } cases[] = {
      {"two removals", true, "UU", {without}, kOtherModules, 12},
      // The third may lock the list the first replaces, while the second waits on the old.
      {"three removals", true, "UUU", {without}, kOtherModules, 6},
      {"a removal and an install", true, "UI", {without, without + kEntry}, kOtherModules, 6},
      {"two installs, no list yet", false, "II", {kEntry + kEntry}, 0, 6},
  };
  for (const Case& c : cases) {
    for (int race = 0; race < c.races; ++race) {
      SCOPED_TRACE(std::string(c.id) + ", race " + std::to_string(race));
      ScratchDir dir;
      if (c.list_there) dir.Write("3RDPARTY.DAT", others);
      dir.Write("KELVARN.DAT", std::string(152, '\0'));
      std::vector<std::unique_ptr<InstallerAtMenu>> runs;
      for (size_t i = 0; i < c.answers.size(); ++i) {
        runs.push_back(std::make_unique<InstallerAtMenu>(dir));
      }
      for (auto& run : runs) ASSERT_TRUE(run->WaitFor("Your Choice: "));
      HostReadingTheList host(dir.File("3RDPARTY.DAT"), c.others);
      for (size_t i = 0; i < runs.size(); ++i) runs[i]->Type(std::string(1, c.answers[i]) + "\n");
      // One that failed has ended: its report is looked at below.
      for (auto& run : runs) run->WaitFor("< ENTER >");
      host.Stop();
      for (auto& run : runs) {
        run->Type("\nQ\n");
        run->Finish();
        EXPECT_EQ(run->exit_code, 0);
        EXPECT_EQ(run->err, "");
        EXPECT_EQ(Count(run->out, "< ENTER >"), 1);
      }
      for (const std::string& seen : host.short_lists) ADD_FAILURE() << "the host read " << seen;
      std::string final_list = dir.Read("3RDPARTY.DAT");
      bool expected = false;
      for (const std::string& f : c.finals) expected = expected || final_list == f;
      EXPECT_TRUE(expected) << final_list.size() << " bytes, " << Count(final_list, kEntry)
                            << " entries";
      EXPECT_FALSE(dir.Exists("temp"));
    }
  }
}

// Another installer's turn (a lock on the list) is waited for in steps: nothing of the
// removal happens meanwhile, not even its work file. A turn that ends within 10 s lets it
// go on, on the list the name then refers to (the other one may have replaced it); one
// that never ends costs error 33 after 10 s, with nothing changed.
TEST(InstallerRaceE2E, AnotherInstallersTurnIsWaitedForWithinABound) {
  const std::string list = "A.EXE *\r\nA\r\n" + kEntry;
  const std::string replaced = list + "B.EXE *\r\nB\r\n";
  struct Case {
    const char* id;
    int held_ms;     // the other installer's turn; -1: it never ends
    bool replaces;   // the other one replaces the list before its turn ends
    int code;
    std::string after;
  } cases[] = {
      {"a turn that ends", 600, false, 0, "A.EXE *\r\nA\r\n"},
      {"a turn that replaces the list", 600, true, 0, "A.EXE *\r\nA\r\nB.EXE *\r\nB\r\n"},
      {"a turn that never ends", -1, false, 33, list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    dir.Write("3RDPARTY.DAT", list);
    int other = ::open(dir.File("3RDPARTY.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    InstallerAtMenu run(dir);
    ASSERT_TRUE(run.WaitFor("Your Choice: "));
    run.Type("U\n");
    if (c.held_ms >= 0) {
      ::usleep(static_cast<useconds_t>(c.held_ms) * 1000);
      EXPECT_FALSE(dir.Exists("temp")) << "made while another installer had its turn";
      EXPECT_EQ(dir.Read("3RDPARTY.DAT"), list);
      if (c.replaces) {
        // It replaces the list and keeps its turn on the new one for a while.
        dir.Write("3RDPARTY.new", replaced);
        int next = ::open(dir.File("3RDPARTY.new").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(next, LOCK_EX), 0);
        ::rename(dir.File("3RDPARTY.new").c_str(), dir.File("3RDPARTY.DAT").c_str());
        ::close(other);
        other = next;
        ::usleep(static_cast<useconds_t>(c.held_ms) * 1000);
        EXPECT_FALSE(dir.Exists("temp")) << "made while the new list's turn was another's";
        EXPECT_EQ(dir.Read("3RDPARTY.DAT"), replaced);
      }
      ::close(other);
      other = -1;
    }
    run.WaitFor("< ENTER >");
    run.Type("\nQ\n");
    run.Finish();
    if (other >= 0) ::close(other);
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.err.find("Error 33") != std::string::npos, c.code == 33) << run.err;
    EXPECT_EQ(dir.Read("3RDPARTY.DAT"), c.after);
    EXPECT_FALSE(dir.Exists("temp"));
  }
}

}  // namespace
