#include "hostio/create_refusal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "hostio/dos_error.h"
#include "hostio/file_mode.h"
#include "hostio/file_syscalls.h"
#include "hostio/monotonic_clock.h"

bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == ENOENT; }

bool DirectoryRefusesCreates(const std::string& lock_path) {
  static unsigned probes = 0;
  size_t slash = lock_path.rfind('/');
  std::string probe = slash == std::string::npos ? std::string() : lock_path.substr(0, slash + 1);
  probe += ".kelvarn-probe." + std::to_string(::getpid()) + "." +
           std::to_string(MonotonicClockMs()) + "." + std::to_string(++probes);
  int fd;
  do {
    fd = Sys().open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // An answer of an error may come from a server that made the file all the same; the
    // name is this run's own, so whatever stands there now is ours to remove.
    int create_errno = errno;
    Sys().unlink(probe.c_str());
    return create_errno != EEXIST;
  }
  Sys().close(fd);
  int result;
  do {
    result = Sys().unlink(probe.c_str());
  } while (result != 0 && errno == EINTR);
  if (result != 0) FailFileOp(FileOp::Delete, probe, errno);
  return false;
}
