/*
 * Compares the file names the code builds or holds as constants with literal spellings, letter
 * case included.
 */
#include "hostio/game_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The spellings other programs (the host game, the BBSes) know the files by.
TEST(GameFiles, NamesAsTheHostSpellsThem) {
  // The right side stays literal, so a changed constant or builder cannot alter both sides at
  // once.
  const std::pair<std::string, std::string> names[] = {
      {kPlayerFileName, "player.dat"},
      {kRegisterFileName, "KELVARN.DAT"},
      {kErrorLogName, "error.log"},
      {kModuleListName, "3RDPARTY.DAT"},
      {kWorkFileName, "temp"},
      {kSharedNodeConfigName, "ddplus.ctl"},
      {NodeConfigName("2", ""), "node2.dat"},
      {NodeConfigName("12", "A"), "node12A.dat"},
      {DropFileName("3"), "info.3"},
      {LockName(kPlayerFileName), "player.daX"},
      {LockName(kRegisterFileName), "KELVARN.DAX"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every wrong name.
  for (const auto& [name, spelled] : names) EXPECT_EQ(name, spelled);
}

}  // namespace
