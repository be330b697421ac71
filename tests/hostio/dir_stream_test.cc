#include "hostio/dir_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <map>
#include <string>

#include "tests/support/process.h"

namespace {

// Every name the stream gives, with how often.
std::map<std::string, int> Listed(DIR* dir) {
  std::map<std::string, int> names;
  errno = 0;
  while (dirent* entry = ReadDirStream(dir)) ++names[entry->d_name];
  EXPECT_EQ(errno, 0) << "the end is no error";
  return names;
}

}  // namespace

// A directory of a few names fits one read; one of thousands of long names needs many
// full reads, and a full read is never taken for the last one, on this file system or on
// tmpfs (where the short read is taken as the end) alike. Rewinding lists it all again.
TEST(DirStream, ListsEveryNameOnceHoweverManyReadsItTakes) {
  std::vector<std::string> places = {""};
  struct statfs fs;
  if (::statfs("/dev/shm", &fs) == 0) places.push_back("/dev/shm");
  for (int count : {3, 1500}) {
    for (const std::string& place : places) {
      SCOPED_TRACE(std::to_string(count) + " names in " + (place.empty() ? "a scratch directory" : place));
      ScratchDir scratch;
      std::string dir = scratch.path;
      if (!place.empty()) {
        dir = place + "/dir_stream_test." + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      }
      std::map<std::string, int> want = {{".", 1}, {"..", 1}};
      for (int i = 0; i < count; ++i) {
        // Long names: 1500 of them fill several 32 KiB reads.
        std::string name = "entry-" + std::to_string(i) + std::string(60, 'x');
        ASSERT_EQ(::mkdir((dir + "/" + name).c_str(), 0700), 0);
        want[name] = 1;
      }
      DIR* stream = OpenDirStream(dir.c_str());
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(Listed(stream), want);
      EXPECT_EQ(ReadDirStream(stream), nullptr) << "the end stays the end";
      RewindDirStream(stream);
      EXPECT_EQ(Listed(stream), want);
      EXPECT_EQ(CloseDirStream(stream), 0);
      for (const auto& [name, n] : want) {
        if (name != "." && name != "..") ::rmdir((dir + "/" + name).c_str());
      }
      if (!place.empty()) ::rmdir(dir.c_str());
    }
  }
}

TEST(DirStream, AnythingButADirectoryIsRefusedAsOpendirRefusesIt) {
  ScratchDir scratch;
  scratch.Write("plain", "x");
  errno = 0;
  EXPECT_EQ(OpenDirStream(scratch.File("plain").c_str()), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(OpenDirStream(scratch.File("missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}
