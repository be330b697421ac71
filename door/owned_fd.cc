#include "door/owned_fd.h"

#include <unistd.h>

#include <cerrno>

void OwnedFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    int error = errno;
    // Not retried on EINTR: on Linux the descriptor is gone whatever close returned, and
    // a second close could hit a descriptor opened since.
    ::close(fd_);
    errno = error;
  }
  fd_ = fd;
}
