/*
 * Opens a path, keeps the descriptor only for a terminal, and words the errno of a failure.
 */
#include "door/terminal_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

OwnedFd OpenTerminal(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid() && !::isatty(fd.get())) {
    fd.reset();
    // Set last, since closing the descriptor may change errno.
    errno = ENOTTY;
  }
  return fd;
}

std::string CannotOpenText(const std::string& path, int error) {
  std::string reason = error == ENOTTY ? "not a terminal" : std::strerror(error);
  return "Cannot open " + path + ": " + reason;
}
