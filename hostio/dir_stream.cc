#include "hostio/dir_stream.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>

namespace {

// On x86-64 (and every 64-bit Linux) a getdents64 record is laid out as struct dirent.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8);
static_assert(offsetof(dirent, d_reclen) == 16 && offsetof(dirent, d_name) == 19);

constexpr size_t kBufferSize = 32768;
// The largest record getdents64 makes: its header, a name of 255 bytes and its NUL,
// rounded up to 8.
constexpr size_t kLargestRecord = (19 + 256 + 7) / 8 * 8;

struct Stream {
  int fd = -1;
  bool fills_to_end = false;
  bool at_end = false;
  size_t size = 0;  // bytes read into buf
  size_t next = 0;  // the next record in buf
  alignas(dirent) char buf[kBufferSize];
};

// File systems whose directory reads stop short only at the end of the directory.
bool FillsReadsToEnd(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC;
}

}  // namespace

DIR* OpenDirStream(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Stream* s = new (std::nothrow) Stream;
  if (s == nullptr) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  s->fd = fd;
  s->fills_to_end = FillsReadsToEnd(fd);
  return reinterpret_cast<DIR*>(s);
}

dirent* ReadDirStream(DIR* dir) {
  Stream& s = *reinterpret_cast<Stream*>(dir);
  if (s.next >= s.size) {
    if (s.at_end) {
      errno = 0;
      return nullptr;
    }
    long n = ::syscall(SYS_getdents64, s.fd, s.buf, kBufferSize);
    if (n < 0) return nullptr;  // errno set
    s.size = static_cast<size_t>(n);
    s.next = 0;
    if (n == 0 || (s.fills_to_end && kBufferSize - s.size >= kLargestRecord)) s.at_end = true;
    if (n == 0) {
      errno = 0;
      return nullptr;
    }
  }
  auto* entry = reinterpret_cast<dirent*>(s.buf + s.next);
  s.next += entry->d_reclen;
  return entry;
}

int CloseDirStream(DIR* dir) {
  Stream* s = reinterpret_cast<Stream*>(dir);
  int result = ::close(s->fd);
  delete s;
  return result;
}

void RewindDirStream(DIR* dir) {
  Stream& s = *reinterpret_cast<Stream*>(dir);
  ::lseek(s.fd, 0, SEEK_SET);
  s.size = s.next = 0;
  s.at_end = false;
}
