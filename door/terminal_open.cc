#include "door/terminal_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenTerminal(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!::isatty(fd)) {
    ::close(fd);
    errno = ENOTTY;
    return -1;
  }
  return fd;
}

std::string CannotOpenText(const std::string& path, int error) {
  std::string reason = error == ENOTTY ? "not a terminal" : std::strerror(error);
  return "Cannot open " + path + ": " + reason;
}
