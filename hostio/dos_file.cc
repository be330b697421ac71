#include "hostio/dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostio/dos_error.h"
#include "hostio/names.h"

namespace {

bool WritesTo(OpenMode mode) { return mode != OpenMode::kRead; }

int Flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    case OpenMode::kCreate: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kCreateExclusive: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kAppend: return O_RDWR;
  }
  return O_RDONLY;
}

FileOp OpOf(OpenMode mode) {
  return (mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive) ? FileOp::Create
                                                                           : FileOp::Open;
}

}  // namespace

bool IsReadOnly(const std::string& resolved_name) {
  struct stat st;
  if (::lstat(resolved_name.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && ::stat(resolved_name.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

DosFile DosFile::Open(std::string_view name, OpenMode mode) {
  std::string path = ResolveName(name);
  FileOp op = OpOf(mode);
  if (WritesTo(mode) && mode != OpenMode::kCreateExclusive && IsReadOnly(path)) {
    FailDos(dos::kAccessDenied, op, name);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), Flags(mode) | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailFileOp(op, name, errno);
  DosFile file(std::string(name), fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) FailFileOp(op, name, errno);
  if (S_ISDIR(st.st_mode)) FailDos(dos::kAccessDenied, op, name);
  if (mode == OpenMode::kAppend && ::lseek(fd, 0, SEEK_END) < 0) {
    FailFileOp(FileOp::Seek, name, errno);
  }
  return file;
}

DosFile::DosFile(DosFile&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) {
  other.fd_ = -1;
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t DosFile::Read(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd_, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailFileOp(FileOp::Read, name_, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void DosFile::ReadExact(void* data, size_t size) {
  if (Read(data, size) != size) FailDos(dos::kReadFault, FileOp::Read, name_);
}

void DosFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailFileOp(FileOp::Write, name_, errno);
    if (n == 0) FailDos(dos::kWriteFault, FileOp::Write, name_);
    done += static_cast<size_t>(n);
  }
}

void DosFile::Seek(off_t offset) {
  if (::lseek(fd_, offset, SEEK_SET) < 0) FailFileOp(FileOp::Seek, name_, errno);
}

off_t DosFile::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) FailFileOp(FileOp::Read, name_, errno);
  return st.st_size;
}

void DosFile::Truncate(off_t size) {
  if (::ftruncate(fd_, size) != 0) FailFileOp(FileOp::Write, name_, errno);
}

void DosFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) FailFileOp(FileOp::Close, name_, errno);
}

std::string ReadWholeFile(std::string_view name) {
  DosFile file = DosFile::Open(name, OpenMode::kRead);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    size_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  file.Close();
  return bytes;
}

void DeleteFile(std::string_view name) {
  std::string path = ResolveName(name);
  if (IsReadOnly(path)) FailDos(dos::kAccessDenied, FileOp::Delete, name);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    FailDos(dos::kAccessDenied, FileOp::Delete, name);
  }
  if (::unlink(path.c_str()) != 0) FailFileOp(FileOp::Delete, name, errno);
}

void RenameFile(std::string_view from, std::string_view to) {
  std::string from_path = ResolveName(from);
  std::string to_path = ResolveName(to);
  if (IsReadOnly(to_path)) FailDos(dos::kAccessDenied, FileOp::Rename, to);
  if (::rename(from_path.c_str(), to_path.c_str()) != 0) {
    FailFileOp(FileOp::Rename, from, errno);
  }
}
