/*
 * Checks a holder of one file descriptor against the kernel's own view: a number from /dev/null
 * goes through construction, move, release or reset, and fcntl then tells whether it is still
 * open. The tests keep the plain number beside the holder, so they can ask about it after the
 * holder has let go. Asking about a closed number relies on nothing else opening a descriptor in
 * between, as the kernel hands the lowest free number out again.
 */
#include "door/owned_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing; on a closed number it
// fails with EBADF.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OwnedFd, ClosesWhatItHoldsWhenItGoes) {
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    OwnedFd owned(fd);
    EXPECT_EQ(owned.get(), fd);
    EXPECT_TRUE(owned.valid());
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(OwnedFd, ClosesOnceAndNeverADescriptorOpenedSince) {
  OwnedFd first(OpenNull());
  int number = first.get();
  first.reset();
  EXPECT_FALSE(IsOpen(number));
  // The lowest free number is the one just closed: a second close would take this one.
  int reused = OpenNull();
  ASSERT_EQ(reused, number);
  first.reset();
  { OwnedFd moved_from = std::move(first); }
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);
}

TEST(OwnedFd, AMoveHandsOwnershipOn) {
  int fd = OpenNull();
  OwnedFd a(fd);
  OwnedFd b(std::move(a));
  EXPECT_EQ(a.get(), -1);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), fd);
  { OwnedFd gone = std::move(a); }
  EXPECT_TRUE(IsOpen(fd)) << "the moved-from object closes nothing";

  // Assigned over, a holder closes what it had and takes the other's.
  int other = OpenNull();
  OwnedFd c(other);
  c = std::move(b);
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(c.get(), fd);
  EXPECT_EQ(b.get(), -1);
  c = std::move(c);
  EXPECT_TRUE(IsOpen(fd)) << "moved onto itself, it keeps its descriptor";
  c.reset();
  EXPECT_FALSE(IsOpen(fd));
}

TEST(OwnedFd, ReleaseGivesTheDescriptorUpUnclosed) {
  int fd = OpenNull();
  int released;
  {
    OwnedFd owned(fd);
    released = owned.release();
    EXPECT_EQ(owned.get(), -1);
  }
  EXPECT_EQ(released, fd);
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(OwnedFd, ResetTakesANewOneAndKeepsTheErrnoOfAnErrorPath) {
  int a = OpenNull();
  int b = OpenNull();
  OwnedFd owned(a);
  owned.reset(a);
  EXPECT_TRUE(IsOpen(a)) << "reset to what it holds closes nothing";
  errno = ENOTTY;
  owned.reset(b);
  // Must come before IsOpen(a): fcntl on the closed number sets errno itself.
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_EQ(owned.get(), b);
  OwnedFd none(-1);
  EXPECT_FALSE(none.valid());
}

}  // namespace
