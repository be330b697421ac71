// Many nodes at once on one game directory, through the real lock files and the real
// 50 ms steps: every reward and every mark must arrive, and nothing may be left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "hostio/player_record.h"
#include "hostio/visit_register.h"
#include "tests/support/process.h"

namespace {

constexpr int kWorkers = 16;
constexpr int kCycles = 60;
constexpr int kPlayers = 6;  // few records, so that nodes keep saving the same one

// The other bytes follow a pattern that differs by record and position, so a save that lands in
// the wrong place shows up in the whole-record comparison. Both fields are stored low byte first:
// 0x00, 0x10 is 0x1000.
PlayerRecord InitialRecord(int n) {
  PlayerRecord r;
  for (size_t i = 0; i < kPlayerRecordSize; ++i) r.bytes[i] = static_cast<uint8_t>(n * 13 + i * 7);
  r.bytes[117] = 0, r.bytes[118] = 0x10;  // Defense 4096
  r.bytes[119] = 0, r.bytes[120] = 0x20;  // Strength 8192
  return r;
}

TEST(Contention, SixteenNodesLoseNoRewardAndNoMark) {
  const std::string worker = BuiltProgram("contention_worker");
  ASSERT_EQ(::access(worker.c_str(), X_OK), 0) << worker << " is built with the tests";
  ScratchDir dir;
  std::string players;
  for (int n = 0; n < kPlayers; ++n) {
    PlayerRecord r = InitialRecord(n);
    players.append(r.bytes.begin(), r.bytes.end());
  }
  dir.Write("player.dat", players);

  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    SpawnOptions options;
    options.cwd = dir.path;
    options.args = {std::to_string(w), std::to_string(kWorkers), std::to_string(kCycles),
                    std::to_string(kPlayers)};
    // Each worker gets its own error file, which is quoted if it fails. The parent closes its copy
    // after the spawn.
    options.stderr_fd = ::open(dir.File("errors." + std::to_string(w)).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    workers.push_back(Spawn(worker, options));
    ::close(options.stderr_fd);
  }
  // Waiting starts only once all workers are spawned, so that they overlap. The result files are
  // read after this loop, when the workers have ended.
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(WaitForExit(workers[w], 120000), 0)
        << "worker " << w << ": " << dir.Read("errors." + std::to_string(w));
  }

  std::vector<long> strength(kPlayers), defense(kPlayers);
  std::vector<bool> marked(kRegisterPlayers);
  for (int w = 0; w < kWorkers; ++w) {
    // A result line is "granted" with a record, a strength and a defense amount, or another word
    // with one flag number.
    std::istringstream result(dir.Read("result." + std::to_string(w)));
    std::string kind;
    while (result >> kind) {
      if (kind == "granted") {
        int r;
        long s, d;
        result >> r >> s >> d;
        strength[r] += s;
        defense[r] += d;
      } else {
        int m;
        result >> m;
        marked[m] = true;
      }
    }
  }

  std::string saved = dir.Read("player.dat");
  ASSERT_EQ(saved.size(), players.size());
  long all_granted = 0;
  for (int n = 0; n < kPlayers; ++n) {
    SCOPED_TRACE(n);
    PlayerRecord now;
    std::copy_n(saved.begin() + n * kPlayerRecordSize, kPlayerRecordSize, now.bytes.begin());
    // The expected record is the initial one raised by the sum of all reported grants. If two
    // nodes both read Defense 4096 and each saved 4097, the file would be one short of the
    // expected 4098.
    PlayerRecord expected = InitialRecord(n);
    RaiseField(expected, RecordField::Strength, static_cast<int>(strength[n]));
    RaiseField(expected, RecordField::Defense, static_cast<int>(defense[n]));
    EXPECT_EQ(GetField(now, RecordField::Strength), GetField(expected, RecordField::Strength));
    EXPECT_EQ(GetField(now, RecordField::Defense), GetField(expected, RecordField::Defense));
    EXPECT_EQ(now, expected) << "a byte outside the rewards changed";
    all_granted += defense[n];
  }
  // Reported and saved sums would also agree if workers skipped cycles, so the total is pinned:
  // one defense point per cycle, 16 * 60 = 960.
  EXPECT_EQ(all_granted, kWorkers * kCycles);

  std::string reg = dir.Read("KELVARN.DAT");
  ASSERT_EQ(reg.size(), kRegisterSize);
  // The day key is the first two bytes, low byte first. The casts stop a byte above 127 from being
  // sign-extended into the high bits.
  EXPECT_EQ(static_cast<uint8_t>(reg[0]) | (static_cast<uint8_t>(reg[1]) << 8),
            DateKeyOf(Date{2024, 6, 15}));
  int marks = 0;
  for (int m = 0; m < kRegisterPlayers; ++m) {
    EXPECT_EQ(reg[2 + m], marked[m] ? 1 : 0) << "flag " << m;
    marks += marked[m];
  }
  // Flags reported twice count once in the marks, so this total holds only if the workers mark
  // different flags, each at most its equal share of the register.
  EXPECT_EQ(marks, kWorkers * std::min(kCycles, kRegisterPlayers / kWorkers));

  DIR* d = ::opendir(dir.path.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The trailing dot matters: the register itself, KELVARN.DAT, must not match.
    EXPECT_TRUE(name.find("KELVARN.DAT.") == std::string::npos) << "temporary file " << name;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-casing catches player.daX as well as KELVARN.DAX. The size test comes first because
    // "." and ".." are listed too, and a start position below zero would wrap and make compare
    // throw.
    EXPECT_FALSE(upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".DAX") == 0)
        << "lock file " << name;
  }
  ::closedir(d);
}

}  // namespace
