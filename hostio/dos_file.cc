#include "hostio/dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "hostio/dos_error.h"
#include "hostio/file_mode.h"
#include "hostio/file_syscalls.h"
#include "hostio/names.h"

namespace {

constexpr std::string_view kNotUndone = " (not undone)";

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

int OpenFlags(OpenMode mode, Links links) {
  return Flags(mode) | (links == Links::kRefuse ? O_NOFOLLOW : 0);
}

FileOp OpOf(OpenMode mode) {
  return (mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive) ? FileOp::Create
                                                                           : FileOp::Open;
}

using Opened = DosFile::Opened;
constexpr int kNotRegular = -1;

// Opens without blocking on a FIFO or device, then keeps only a regular file, in
// blocking mode again: one F_SETFL with the status flags the open asked for, less
// O_NONBLOCK (no F_GETFL first: nothing else could have set them).
Opened OpenRegular(const std::string& path, int flags) {
  int fd = -1;
  do {
    fd = Sys().open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Opened{-1, errno, {}};
  struct stat st;
  int error = 0;
  if (Sys().fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegular;
  } else if (Sys().set_status_flags(fd, flags & O_APPEND) != 0) {
    error = errno;
  }
  if (error != 0) {
    Sys().close(fd);
    return Opened{-1, error, {}};
  }
  return Opened{fd, 0, st};
}

// Opens the exact name first; only when that is absent is the directory read for a
// folded match. A look before the open would only repeat what the open finds out.
Opened OpenResolving(std::string_view name, int flags, std::string& path) {
  path = std::string(name);
  Opened opened = OpenRegular(path, flags);
  if (opened.error != ENOENT) return opened;
  std::string folded = FoldedSpelling(name);
  if (folded == path) return opened;
  path = folded;
  return OpenRegular(path, flags);
}

// The read-only rule for an entry just looked at (lst is its lstat): a link is judged
// by what it points to.
bool EntryIsReadOnly(const std::string& path, const struct stat& lst) {
  struct stat st = lst;
  if (S_ISLNK(lst.st_mode) && Sys().stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

// A mode that empties the file must know it is read-only before the open; the others
// find out from the open file itself.
bool EmptiesAtOpen(OpenMode mode) { return mode == OpenMode::kCreate; }

}  // namespace

bool IsReadOnly(const std::string& resolved_name) {
  struct stat st;
  if (Sys().lstat(resolved_name.c_str(), &st) != 0) return false;
  return EntryIsReadOnly(resolved_name, st);
}

DosFile DosFile::Open(std::string_view name, OpenMode mode, Links links) {
  if (mode == OpenMode::kCreate) {
    NameLook look = LookUpName(name);
    if (look.exists && EntryIsReadOnly(look.path, look.st)) {
      FailDos(dos::kAccessDenied, OpOf(mode), name);
    }
    return OpenChecked(look.path, name, mode, links);
  }
  if (mode == OpenMode::kCreateExclusive) return OpenPath(ResolveName(name), name, mode, links);
  std::string path;
  Opened opened = OpenResolving(name, OpenFlags(mode, links), path);
  return FromOpened(opened, path, name, mode);
}

DosFile DosFile::OpenPath(const std::string& path, std::string_view name, OpenMode mode,
                          Links links) {
  if (EmptiesAtOpen(mode) && IsReadOnly(path)) FailDos(dos::kAccessDenied, OpOf(mode), name);
  return OpenChecked(path, name, mode, links);
}

DosFile DosFile::OpenChecked(const std::string& path, std::string_view name, OpenMode mode,
                             Links links) {
  return FromOpened(OpenRegular(path, OpenFlags(mode, links)), path, name, mode);
}

DosFile DosFile::FromOpened(const Opened& opened, const std::string& path,
                            std::string_view name, OpenMode mode) {
  FileOp op = OpOf(mode);
  if (opened.error == kNotRegular) FailDos(dos::kAccessDenied, op, name);
  if (opened.fd < 0) FailFileOp(op, name, opened.error);
  DosFile file(std::string(name), path, opened.fd, opened.st);
  // Root could write a file whose owner has no write permission; DOS could not.
  if (WritesTo(mode) && mode != OpenMode::kCreateExclusive && !EmptiesAtOpen(mode) &&
      (opened.st.st_mode & S_IWUSR) == 0) {
    FailDos(dos::kAccessDenied, op, name);
  }
  if (mode == OpenMode::kAppend && Sys().lseek(opened.fd, 0, SEEK_END) < 0) {
    FailFileOp(FileOp::Seek, name, errno);
  }
  return file;
}

std::optional<DosFile> DosFile::OpenIfReadable(std::string_view name) {
  std::string path;
  Opened opened = OpenResolving(name, O_RDONLY, path);
  if (opened.fd < 0) return std::nullopt;
  return DosFile(std::string(name), path, opened.fd, opened.st);
}

std::optional<DosFile> DosFile::CreateIfAbsent(std::string_view name) {
  std::string path = ResolveName(name);
  Opened opened = OpenRegular(path, Flags(OpenMode::kCreateExclusive));
  if (opened.error == EEXIST) return std::nullopt;
  struct stat st;
  if ((opened.error == EACCES || opened.error == EPERM) && LookUp(path, st, name)) {
    return std::nullopt;
  }
  return FromOpened(opened, path, name, OpenMode::kCreateExclusive);
}

DosFile::DosFile(DosFile&& other) noexcept
    : name_(std::move(other.name_)), path_(std::move(other.path_)), fd_(other.fd_),
      device_(other.device_), inode_(other.inode_), opened_(other.opened_),
      written_(other.written_),
      undo_(std::move(other.undo_)) {
  other.fd_ = -1;
  other.undo_.pending = false;
}

DosFile::~DosFile() {
  if (fd_ >= 0) Sys().close(fd_);
}

size_t DosFile::Read(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    ssize_t n = Sys().read(fd_, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailFileOp(FileOp::Read, name_, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void DosFile::ReadAt(off_t offset, void* data, size_t size) {
  ssize_t n = Sys().pread(fd_, data, size, offset);
  if (n < 0) FailFileOp(FileOp::Read, name_, errno);
  if (static_cast<size_t>(n) != size) FailDos(dos::kReadFault, FileOp::Read, name_);
}

// A regular file takes a whole write unless the disk, a quota or a size limit stops it;
// a short count is such a stop, and writing on would only fail or tear the data.
void DosFile::Write(const void* data, size_t size) {
  written_ = true;
  ssize_t n = Sys().write(fd_, data, size);
  if (n < 0) FailFileOp(FileOp::Write, name_, errno);
  if (static_cast<size_t>(n) != size) FailDos(dos::kWriteFault, FileOp::Write, name_);
}

// The descriptor that met the failure is given up (its close may only repeat the
// write-back's error); the file is opened again by the same path, and must still be the
// inode this operation opened: the guard is still held, so nothing else should have
// replaced it, and if something has, nothing is written into a stranger's file.
bool DosFile::PutBack() {
  if (fd_ >= 0) Sys().close(fd_);
  fd_ = -1;
  undo_.pending = false;
  int fd;
  do {
    fd = Sys().open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  bool same = Sys().fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  bool done = same;
  if (done && !undo_.bytes.empty()) {
    ssize_t n = Sys().pwrite(fd, undo_.bytes.data(), undo_.bytes.size(), undo_.offset);
    done = n >= 0 && static_cast<size_t>(n) == undo_.bytes.size();
  }
  if (done && undo_.length >= 0) done = Sys().ftruncate(fd, undo_.length) == 0;
  if (Sys().close(fd) != 0 && errno != EINTR) done = false;
  return done;
}

void DosFile::PutBackAndFail(int dos_number, FileOp op) {
  std::string_view note = PutBack() ? std::string_view() : kNotUndone;
  FailDos(dos_number, op, name_, note);
}

void DosFile::WriteOver(off_t offset, const void* data, size_t size, const void* previous) {
  written_ = true;
  undo_ = Undo{true, offset, std::string(static_cast<const char*>(previous), size), -1};
  ssize_t n = Sys().pwrite(fd_, data, size, offset);
  if (n >= 0 && static_cast<size_t>(n) == size) return;
  // A short write changed only what it wrote (and under a file-size limit nothing more
  // could be written back); an error may come after the server carried the whole write
  // out, so then all the old bytes go back.
  if (n >= 0) undo_.bytes.resize(static_cast<size_t>(n));
  PutBackAndFail(n < 0 ? DosErrorNumber(errno, FileOp::Write) : dos::kWriteFault,
                 FileOp::Write);
}

void DosFile::WriteAtEnd(off_t end, std::string_view bytes) {
  written_ = true;
  undo_ = Undo{true, end, std::string(), end};
  ssize_t n = Sys().pwrite(fd_, bytes.data(), bytes.size(), end);
  if (n >= 0 && static_cast<size_t>(n) == bytes.size()) return;
  PutBackAndFail(n < 0 ? DosErrorNumber(errno, FileOp::Write) : dos::kWriteFault,
                 FileOp::Write);
}

void DosFile::Seek(off_t offset) {
  if (Sys().lseek(fd_, offset, SEEK_SET) < 0) FailFileOp(FileOp::Seek, name_, errno);
}

struct stat DosFile::Stat() {
  struct stat st;
  if (Sys().fstat(fd_, &st) != 0) FailFileOp(FileOp::Read, name_, errno);
  return st;
}

off_t DosFile::Size() { return Stat().st_size; }

void DosFile::Truncate(off_t size) {
  if (Sys().ftruncate(fd_, size) != 0) FailFileOp(FileOp::Write, name_, errno);
}

void DosFile::TruncateAfterWriteOver(off_t size) {
  if (Sys().ftruncate(fd_, size) == 0) return;
  PutBackAndFail(DosErrorNumber(errno, FileOp::Write), FileOp::Write);
}

// EINTR from close leaves the descriptor closed on Linux and says nothing of the data.
void DosFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0 || Sys().close(fd) == 0 || errno == EINTR) {
    undo_.pending = false;
    return;
  }
  int close_errno = errno;
  if (!written_) FailFileOp(FileOp::Close, name_, close_errno);
  int dos_number = DosErrorNumber(close_errno, FileOp::Write);
  if (!undo_.pending) FailDos(dos_number, FileOp::Close, name_);
  PutBackAndFail(dos_number, FileOp::Close);
}

namespace {

std::string ReadToEnd(DosFile& file) {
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

}  // namespace

std::string ReadWholeFile(std::string_view name) {
  DosFile file = DosFile::Open(name, OpenMode::kRead);
  return ReadToEnd(file);
}

std::optional<std::string> ReadWholeFileIfReadable(std::string_view name) {
  std::optional<DosFile> file = DosFile::OpenIfReadable(name);
  if (!file) return std::nullopt;
  return ReadToEnd(*file);
}

namespace {

// Deletes the entry a look has just found (or, when it found none, reports the delete's
// own error).
void DeleteLookedUp(const NameLook& look, std::string_view name) {
  if (look.exists && (EntryIsReadOnly(look.path, look.st) || S_ISDIR(look.st.st_mode))) {
    FailDos(dos::kAccessDenied, FileOp::Delete, name);
  }
  if (Sys().unlink(look.path.c_str()) != 0) FailFileOp(FileOp::Delete, name, errno);
}

}  // namespace

void DeleteFile(std::string_view name) { DeleteLookedUp(LookUpName(name), name); }

void DeleteIfExists(std::string_view name) {
  NameLook look = LookUpName(name);
  if (look.exists) DeleteLookedUp(look, name);
}
