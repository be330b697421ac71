/*
 * Makes and removes FIFOs, sockets, directories and device links, reporting a failed creation as a
 * test failure.
 */
#include "tests/support/nonregular_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

const char* SpecialKindName(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo: return "FIFO";
    case SpecialKind::kSocket: return "socket";
    case SpecialKind::kDevice: return "device";
    case SpecialKind::kDirectory: return "directory";
  }
  return "?";
}

void MakeSpecialFile(SpecialKind kind, const std::string& path) {
  switch (kind) {
    case SpecialKind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; break;
    case SpecialKind::kDevice: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path; break;
    case SpecialKind::kDirectory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; break;
    case SpecialKind::kSocket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      // EXPECT_EQ, unlike ASSERT_EQ, does not return on failure, so the descriptor is still
      // closed. The bound name stays in the file system after the close.
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
      ::close(fd);
      break;
    }
  }
}

void RemoveEntry(const std::string& path) {
  // unlink takes a device link itself, not its target, but refuses a directory; rmdir then removes
  // that if it is empty.
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}
