/*
 * Binds a datagram socket at a path and reads back what is sent there, one datagram for each Next.
 * Waiting repeats Next without a delay until it gets an empty string.
 */
#include "tests/support/journal_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>

JournalSocket::JournalSocket(std::string socket_path) : path(std::move(socket_path)) {
  ::unlink(path.c_str());
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A test that heard nothing on a socket that never bound would pass for nothing.
  if (path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "the journal socket's path is too long to bind: " << path;
    return;
  }
  // The size check above leaves at least one zero byte of the cleared address after the path,
  // which ends the name.
  std::memcpy(address.sun_path, path.data(), path.size());
  fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "no journal socket: " << std::strerror(errno);
    return;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "the journal socket did not bind at " << path << ": " << std::strerror(errno);
    ::close(fd);
    // Marks the socket as gone, so the destructor does not close the number again.
    fd = -1;
  }
}

JournalSocket::~JournalSocket() {
  if (fd >= 0) ::close(fd);
  ::unlink(path.c_str());
}

std::string JournalSocket::Next(int timeout_ms) {
  // poll skips a negative descriptor, so without a socket this waits out the timeout and returns
  // "".
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  char buffer[65536];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::vector<std::string> JournalSocket::Waiting() {
  std::vector<std::string> lines;
  for (std::string line = Next(0); !line.empty(); line = Next(0)) lines.push_back(line);
  return lines;
}
