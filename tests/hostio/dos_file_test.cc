#include "hostio/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "hostio/dos_error.h"
#include "tests/support/in_scratch_dir.h"
#include "tests/support/nonregular_files.h"

namespace {

void IgnoreReport(void*, const std::string&) {}

class DosFileTest : public InScratchDir {
 protected:
  ScopedErrorReportSink reports_{{IgnoreReport, nullptr}};
};

// Every way of opening refuses what is no regular file at once, without blocking on a
// FIFO with no writer or a device: player.dat, KELVARN.DAT, 3RDPARTY.DAT and temp all
// open this way.
TEST_F(DosFileTest, OnlyRegularFilesAreOpened) {
  const OpenMode modes[] = {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kCreate,
                            OpenMode::kCreateExclusive, OpenMode::kAppend};
  for (SpecialKind kind : kSpecialKinds) {
    SCOPED_TRACE(SpecialKindName(kind));
    MakeSpecialFile(kind, dir_.File("file.dat"));
    for (OpenMode mode : modes) {
      SCOPED_TRACE(static_cast<int>(mode));
      EXPECT_EQ(EndCode([&] { DosFile::Open("file.dat", mode); }), 5);
      EXPECT_FALSE(DosFile::OpenIfReadable("file.dat"));
    }
    // Not through a link either, where links are refused.
    if (kind == SpecialKind::kDevice) {
      EXPECT_EQ(EndCode([&] { DosFile::Open("file.dat", OpenMode::kCreate, Links::kRefuse); }),
                3);
    }
    RemoveEntry(dir_.File("file.dat"));
  }
}

TEST_F(DosFileTest, ARegularFileIsUsedInBlockingMode) {
  dir_.Write("file.dat", "abc");
  DosFile file = DosFile::Open("file.dat", OpenMode::kReadWrite);
  EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ReadWholeFileIfReadable("file.dat"), std::optional<std::string>("abc"));
}

}  // namespace
