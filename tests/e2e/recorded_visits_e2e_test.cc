// Whole visits recorded byte for byte and compared with the goldens in tests/golden: what
// the caller's link, the sysop's screen and standard error carried, and player.dat and
// KELVARN.DAT after each visit. The module runs as fixed_kelvarn (its clocks and the
// keeper's flips fixed, tests/programs/fixed_kelvarn.cc), so nothing but a change in what
// the programs do can change a byte.
//
// The caller's and the sysop's keys go in only once the program shows it waits for them:
// the sysop's screen is drawn before every wait, so a key typed early would merge two
// draws into one.
//
// To record the goldens again after an intended change (and review the diff):
//   scripts/record-goldens.sh
// which runs these tests with KELVARN_RECORD_GOLDEN=1 and then checks them three times.
// A failure leaves the recorded transcript in the build directory, under
// recorded-visits/, beside the message naming the first byte that differs.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/local_screen.h"
#include "tests/support/function_keys.h"
#include "tests/support/game_dir.h"
#include "tests/support/process.h"
#include "tests/support/transcript.h"

namespace {

using namespace std::string_literals;

constexpr int kStepWaitMs = 15000;
constexpr int kPieceGapMs = 30;

// What a telnet client sends first: DO SGA, DO ECHO, then its own offers.
const std::string kClientOpening =
    "\xff\xfd\x03\xff\xfd\x01\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x27"s;

enum class LinkKind {
  kPty,        // the caller on the program's standard input/output, a pseudo-terminal
  kTcpTelnet,  // a loopback TCP connection as standard input/output, telnet on
  kSerial,     // DEVICE names a pseudo-terminal standing in for a serial port
};

enum class Who { kCaller, kSysop };

// Waits until `wait_on` shows `text` (the caller: in what came since the caller last began
// typing; the sysop: anywhere on the screen), then `to` types `keys`, one write per piece.
struct Step {
  Who wait_on;
  std::string text;
  Who to;
  std::vector<std::string> keys;
};

// The caller answers what the caller was shown.
Step Caller(std::string wait_for, std::vector<std::string> keys) {
  return {Who::kCaller, std::move(wait_for), Who::kCaller, std::move(keys)};
}
// The sysop presses a key once the status row shows `wait_for`.
Step Sysop(std::string wait_for, std::string key) {
  return {Who::kSysop, std::move(wait_for), Who::kSysop, {std::move(key)}};
}

// After the last step the visit is read to its end.
struct VisitScript {
  std::string golden;  // tests/golden/<golden>.txt
  std::string flips;   // FIXED_FLIPS
  std::vector<Step> steps;
};

// The sysop's screen is a CONSOLE pseudo-terminal with kPty, the program's own terminal
// with kSerial; a TCP caller's run is headless.
struct Chain {
  const char* id;
  LinkKind link;
  DropFileLines drop;
  // Visits one after another in one game directory.
  std::vector<VisitScript> visits;
};
void PrintTo(const Chain& chain, std::ostream* out) { *out << chain.id; }

// The program's output streams, read all the while so that no write of the program ever
// waits on the test.
class Streams {
 public:
  void Watch(std::string name, int fd) { streams_.push_back({std::move(name), fd, "", true}); }
  const std::string& Bytes(std::string_view name) const {
    for (const Stream& s : streams_) {
      if (s.name == name) return s.bytes;
    }
    static const std::string none;
    return none;
  }
  bool Has(std::string_view name) const {
    for (const Stream& s : streams_) {
      if (s.name == name) return true;
    }
    return false;
  }
  // Reads until done() holds (checked after every read) or timeout_ms pass; done() false
  // means "for the whole time".
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    long long deadline = NowMs() + timeout_ms;
    for (;;) {
      if (done()) return true;
      long long left = deadline - NowMs();
      if (left <= 0) return false;
      std::vector<pollfd> fds;
      std::vector<Stream*> which;
      for (Stream& s : streams_) {
        if (!s.open) continue;
        fds.push_back({s.fd, POLLIN, 0});
        which.push_back(&s);
      }
      int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, 20LL)));
      if (r < 0 && errno != EINTR) return false;
      for (size_t i = 0; r > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          which[i]->bytes.append(buf, static_cast<size_t>(n));
          if (on_read_) on_read_(which[i]->name, std::string_view(buf, static_cast<size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          which[i]->open = false;  // end of file, or EIO from a pseudo-terminal hung up
        }
      }
    }
  }
  bool AllClosed() const {
    for (const Stream& s : streams_) {
      if (s.open) return false;
    }
    return true;
  }
  // Called with each stream's name and the bytes of every read.
  void OnRead(std::function<void(std::string_view, std::string_view)> f) {
    on_read_ = std::move(f);
  }

 private:
  struct Stream {
    std::string name;
    int fd;
    std::string bytes;
    bool open;
  };
  std::vector<Stream> streams_;
  std::function<void(std::string_view, std::string_view)> on_read_;
};

// What the sysop's terminal shows, rebuilt from the bytes drawn on it.
struct SysopView {
  SysopView() { screen.window_rows = kScreenRows; }
  bool Shows(std::string_view text) const {
    for (int row = 0; row < kScreenRows; ++row) {
      if (ScreenRowText(screen, row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  LocalScreen screen;
};

bool Recording() {
  const char* value = std::getenv("KELVARN_RECORD_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

std::string GoldenPath(const std::string& name) {
  return std::string(KELVARN_SOURCE_DIR) + "/tests/golden/" + name + ".txt";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Describe(const Chain& chain, const VisitScript& visit) {
  const char* links[] = {"the caller on a pseudo-terminal as standard input/output",
                         "the caller on a loopback TCP connection with telnet",
                         "the caller on DEVICE, a pseudo-terminal for a serial port"};
  return "Visit " + visit.golden + " (" + chain.id + "): " +
         links[static_cast<int>(chain.link)] + ".\n" +
         "Recorded by tests/e2e/recorded_visits_e2e_test.cc; scripts/record-goldens.sh "
         "records it again.";
}

// Compares the recorded visit with its golden, or writes the golden when recording. A
// recording run compares nothing, so it never passes: each visit it writes is a failure
// that says so, and only a later run without the switch can pass.
void CompareWithGolden(const Chain& chain, const VisitScript& visit, const Transcript& got) {
  std::string text = EncodeTranscript(got, Describe(chain, visit));
  std::string path = GoldenPath(visit.golden);
  if (Recording()) {
    WriteWhole(path, text);
    ADD_FAILURE() << "recorded " << path << ", compared with nothing (KELVARN_RECORD_GOLDEN=1)";
    return;
  }
  std::string why;
  std::optional<Transcript> want = DecodeTranscript(ReadWhole(path), &why);
  std::string kept = std::string(KELVARN_BIN_DIR) + "/recorded-visits/" + visit.golden + ".txt";
  ASSERT_TRUE(want.has_value()) << path << " is no transcript (" << why
                                << "); scripts/record-goldens.sh writes it";
  std::string report;
  std::string names_want, names_got;
  for (const Transcript::Section& section : want->sections) names_want += " " + section.name;
  for (const Transcript::Section& section : got.sections) names_got += " " + section.name;
  if (names_want != names_got) {
    report += "the sections differ: recorded" + names_got + ", expected" + names_want + "\n";
  }
  for (const Transcript::Section& section : want->sections) {
    const std::string* mine = got.Find(section.name);
    if (mine == nullptr) continue;
    std::string difference = DescribeDifference(section.bytes, *mine);
    if (!difference.empty()) report += section.name + ": " + difference;
  }
  if (report.empty()) return;
  WriteWhole(kept, text);
  ADD_FAILURE() << visit.golden << " is not as recorded:\n"
                << report << "the whole recording: " << kept << " (diff -u " << path << " "
                << kept << ")";
}

class RecordedVisit : public ::testing::TestWithParam<Chain> {
 protected:
  // Starts the visit's run with its link; the streams to record are watched.
  pid_t Start(const Chain& chain, const VisitScript& visit, Streams& streams) {
    SpawnOptions o;
    o.cwd = dir_.path;
    o.args = {"1"};
    o.env = {{"TZ", "UTC0"}, {"FIXED_FLIPS", visit.flips}};
    o.stderr_fd = err_->write;
    switch (chain.link) {
      case LinkKind::kPty:
        o.stdin_fd = o.stdout_fd = o.controlling_tty = caller_pty_->slave;
        break;
      case LinkKind::kTcpTelnet:
        o.stdin_fd = o.stdout_fd = socket_->program;
        break;
      case LinkKind::kSerial:
        o.stdin_fd = o.stdout_fd = o.controlling_tty = sysop_pty_->slave;
        break;
    }
    pid_t pid = Spawn(BuiltProgram("fixed_kelvarn"), o);
    err_->CloseWrite();
    if (socket_) socket_->CloseProgram();
    streams.Watch("caller", socket_ ? socket_->caller : caller_pty_->master);
    if (sysop_pty_) streams.Watch("sysop's screen", sysop_pty_->master);
    streams.Watch("standard error", err_->read);
    return pid;
  }

  // The link and the sysop's terminal for one visit, fresh each time; the game
  // directory stays.
  void OpenTerminals(const Chain& chain) {
    caller_pty_.reset();
    sysop_pty_.reset();
    socket_.reset();
    err_ = std::make_unique<Pipe>();
    if (chain.link == LinkKind::kTcpTelnet) {
      socket_ = std::make_unique<SocketPair>(SocketKind::kTcp);
    } else {
      caller_pty_ = std::make_unique<Pty>();
    }
    if (chain.link != LinkKind::kTcpTelnet) sysop_pty_ = std::make_unique<Pty>();
  }

  std::vector<std::string> Config(const Chain& chain) const {
    switch (chain.link) {
      case LinkKind::kPty: return {"CONSOLE " + sysop_pty_->slave_path};
      case LinkKind::kTcpTelnet: return {};
      case LinkKind::kSerial: return {"DEVICE " + caller_pty_->slave_path};
    }
    return {};
  }

  // Runs one visit through its steps to the end; the transcript of it.
  Transcript RunVisit(const Chain& chain, const VisitScript& visit, bool first) {
    OpenTerminals(chain);
    // The paths of the terminals change per visit, so the configuration is written anew;
    // player.dat and KELVARN.DAT are the previous visit's.
    std::string players = dir_.Read("player.dat");
    WriteSampleGameDir(dir_.path, 1, chain.drop, Config(chain));
    if (!first) dir_.Write("player.dat", players);

    Streams streams;
    SysopView view;
    streams.OnRead([&view](std::string_view name, std::string_view bytes) {
      if (name == "sysop's screen") ScreenWriteAnsi(view.screen, bytes);
    });
    pid_t pid = Start(chain, visit, streams);
    size_t caller_mark = 0;
    int exit_code = -1;
    for (const Step& step : visit.steps) {
      bool shown = streams.PumpUntil([&] {
        if (step.wait_on == Who::kSysop) return view.Shows(step.text);
        return streams.Bytes("caller").find(step.text, caller_mark) != std::string::npos;
      }, kStepWaitMs);
      EXPECT_TRUE(shown) << (step.wait_on == Who::kSysop ? "the sysop's screen" : "the caller")
                         << " never showed \"" << EscapeBytes(step.text)
                         << "\"; since the caller's last key the caller saw \""
                         << EscapeBytes(streams.Bytes("caller").substr(caller_mark))
                         << "\", standard error \"" << EscapeBytes(streams.Bytes("standard error"))
                         << "\"";
      if (!shown) break;
      int to = step.to == Who::kSysop ? sysop_pty_->master
                                      : (socket_ ? socket_->caller : caller_pty_->master);
      if (step.to == Who::kCaller) caller_mark = streams.Bytes("caller").size();
      for (size_t i = 0; i < step.keys.size(); ++i) {
        if (i > 0) streams.PumpUntil([] { return false; }, kPieceGapMs);
        WriteAll(to, step.keys[i]);
      }
    }
    // To the end: the run exits, then the test lets go of its copies of the terminals so
    // that their masters read to the end of what the program wrote.
    streams.PumpUntil([&] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, kStepWaitMs);
    if (exit_code < 0) {
      ADD_FAILURE() << "the run did not end";
      exit_code = WaitForExit(pid, 1);
    }
    if (caller_pty_) caller_pty_->CloseSlave();
    if (sysop_pty_) sysop_pty_->CloseSlave();
    EXPECT_TRUE(streams.PumpUntil([&] { return streams.AllClosed(); }, kStepWaitMs));

    Transcript got;
    got.Add("caller", streams.Bytes("caller"));
    if (streams.Has("sysop's screen")) got.Add("sysop's screen", streams.Bytes("sysop's screen"));
    got.Add("standard error", streams.Bytes("standard error"));
    got.Add("exit code", std::to_string(exit_code) + "\n");
    got.Add("player.dat", dir_.Read("player.dat"), Transcript::Form::kHexDump);
    got.Add("KELVARN.DAT", dir_.Read("KELVARN.DAT"), Transcript::Form::kHexDump);
    return got;
  }

  ScratchDir dir_;
  std::unique_ptr<Pty> caller_pty_, sysop_pty_;
  std::unique_ptr<SocketPair> socket_;
  std::unique_ptr<Pipe> err_;
};

TEST_P(RecordedVisit, IsByteForByteAsRecorded) {
  const Chain& chain = GetParam();
  bool first = true;
  for (const VisitScript& visit : chain.visits) {
    SCOPED_TRACE(visit.golden);
    Transcript got = RunVisit(chain, visit, first);
    first = false;
    if (HasFailure()) return;
    CompareWithGolden(chain, visit, got);
  }
}

DropFileLines Call(std::string record, int display_mode, int minutes_left, std::string name) {
  DropFileLines drop = RemoteCall(std::move(record), minutes_left);
  drop.display_mode = display_mode;
  drop.caller_name = std::move(name);
  return drop;
}

// The keeper's draws: the first of each visit is the flip (above 50 shows the second
// side), the sword and shield coin's second is the gain less 3, below the player's Power.
const Chain kChains[] = {
    {"pty", LinkKind::kPty, Call("4", 5, 60, "Red Caller"),
     {
         // Red Dragonslayer (Power 250) guesses the shield and the shield comes up.
         {"pty-sword-shield-wins", "90 117",
          {Caller("Your command, ", {"e"}), Caller("Your Choice, ", {"s"}),
           Caller("Your Choice, ", {"t"}), Caller("MORE", {"\r"}), Caller("MORE", {"\r"})}},
         // The same player again that day.
         {"pty-locked-door", "", {Caller("MORE", {"\r"})}},
     }},
    {"pty-sysop", LinkKind::kPty, Call("5", 5, 30, "Elspeth Caller"),
     {
         // The sysop gives ten minutes, takes five back, and ends the game at the guess.
         {"pty-sysop-keys", "",
          {Sysop("Time: 30", kF7), Sysop("Time: 35", kF7), Sysop("Time: 40", kF8),
           {Who::kSysop, "Time: 35", Who::kCaller, {"e"}}, Caller("Your Choice, ", {"k"}),
           {Who::kCaller, "Your Choice, ", Who::kSysop, {kF10}}}},
     }},
    {"tcp-telnet", LinkKind::kTcpTelnet, Call("3", 5, 60, "Grim Caller"),
     {
         // Grimwald answers the offer, types inside negotiation, guesses the staff and the
         // book comes up.
         {"tcp-telnet-book-loses", "20",
          {Caller("Your command, ", {kClientOpening}),
           Caller("\xff\xfe\x27"s, {"\xff", "\xfd", "\x18", "e", "\xff", "\xf1"}),
           Caller("Your Choice, ", {"b"}),
           Caller("Your Choice, ", {"\xff\xfa\x1f"s, "\x00\x50"s, "\x00\x18\xff"s, "\xf0s"s}),
           Caller("MORE", {"\r\n"}), Caller("MORE", {"\r\0"s})}},
     }},
    {"serial", LinkKind::kSerial, Call("2", 1, 45, "Violet Caller"),
     {
         // Violet's terminal gives no answer to the graphics probe; she takes Enter's
         // guess, the knife, and the knife comes up.
         {"serial-knife-wins", "40",
          {Caller("Your command, ", {"E"}), Caller("Your Choice, ", {"T"}),
           Caller("Your Choice, ", {"\r"}), Caller("MORE", {" "}), Caller("MORE", {"x"})}},
     }},
};

INSTANTIATE_TEST_SUITE_P(Links, RecordedVisit, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<Chain>& info) {
                           std::string name = info.param.id;
                           std::erase(name, '-');
                           return name;
                         });

TEST(Transcript, EncodesEveryByteAndDecodesItBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  struct Case {
    const char* id;
    std::string bytes;
  } cases[] = {
      {"every byte", all},
      {"empty", ""},
      {"a space at a line's end", "ends with a space \r\nand another "},
      {"a long line", std::string(250, 'x') + " \\ " + std::string(120, '\x1b')},
      {"text like the markup", "== caller\n|not a line\n# nor a comment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Transcript t;
    t.Add("one", c.bytes);
    t.Add("two", "x");
    t.Add("dumped", c.bytes, Transcript::Form::kHexDump);
    std::string text = EncodeTranscript(t, "a comment\n\nover lines");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 100u);
      EXPECT_FALSE(line.ends_with(' ')) << line;
    }
    std::string why;
    std::optional<Transcript> back = DecodeTranscript(text, &why);
    ASSERT_TRUE(back.has_value()) << why;
    ASSERT_EQ(back->sections.size(), t.sections.size());
    for (size_t i = 0; i < t.sections.size(); ++i) {
      EXPECT_EQ(back->sections[i].name, t.sections[i].name);
      EXPECT_EQ(back->sections[i].bytes, t.sections[i].bytes);
    }
  }
}

TEST(Transcript, RejectsWhatItDoesNotWrite) {
  for (const char* text : {"|bytes before a section\n", "== a\n|\\q\n", "== a\n|\\x4\n",
                           "== a\nno bar\n", "== a\n:0000  61 62  |ab|\n:0001  63  |c|\n",
                           "== a\n:0000  61 6  |a|\n"}) {
    std::string why;
    EXPECT_FALSE(DecodeTranscript(text, &why).has_value()) << text;
    EXPECT_FALSE(why.empty());
  }
}

TEST(Transcript, DifferenceNamesTheFirstByteWithContext) {
  EXPECT_EQ(DescribeDifference("same", "same"), "");
  std::string said = DescribeDifference("Time: 30\r\n\x1b[0m", "Time: 35\r\n\x1b[0m");
  EXPECT_NE(said.find("first difference at byte 7 (expected 14 bytes, recorded 14)"),
            std::string::npos) << said;
  EXPECT_NE(said.find("expected: Time: 3 >>> 0\\r\\n\\e[0m"), std::string::npos) << said;
  EXPECT_NE(said.find("recorded: Time: 3 >>> 5\\r\\n\\e[0m"), std::string::npos) << said;
  said = DescribeDifference("abc", "abcd");
  EXPECT_NE(said.find("expected: abc >>> (end)"), std::string::npos) << said;
}

}  // namespace
