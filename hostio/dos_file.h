// File operations that end the program on failure.
//
// Each operation resolves the name (names.h), does its system calls and, when one
// fails, reports the DOS number, the operation and the name as the program spells it
// (dos_error.h). A file is opened, used and closed inside one operation of its caller,
// so DosFile closes itself quietly if an end unwinds past it.
//
// A file whose owner has no write permission stands for a DOS read-only file: opening
// it for writing, emptying it, deleting it or renaming over it fails with 5, for root
// too. Only regular files are opened: a FIFO, device, socket or directory is refused
// with 5, and the open never blocks on one (it is made with O_NONBLOCK, judged with
// fstat, and the flag is taken off again).
//
// A write over bytes that already exist (a record, the register) is one write; when it
// fails or comes up short, the bytes it overwrote are written back before the report,
// so a report of a failure means the file is as it was. If putting them back fails too,
// the report ends in " (not undone)".
//
// Every system call goes through the seam of file_syscalls.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

enum class OpenMode {
  kRead,             // existing file, reading only
  kReadWrite,        // existing file, neither created nor emptied
  kCreate,           // created, or emptied when it exists
  kCreateExclusive,  // created; fails when any entry of that name exists
  kAppend,           // existing file, reading and writing, positioned at its end
};

// Whether the last part of the name may be a symbolic link. Files the programs only
// write for themselves (error.log, lock files) are never written through a link.
enum class Links { kFollow, kRefuse };

class DosFile {
 public:
  static DosFile Open(std::string_view name, OpenMode mode, Links links = Links::kFollow);
  // For reading; nullopt, without a report, when it cannot be opened or is no regular
  // file.
  static std::optional<DosFile> OpenIfReadable(std::string_view name);
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&&) = delete;
  ~DosFile();

  // Reads up to size bytes; fewer only at the end of the file.
  size_t Read(void* data, size_t size);
  // Exactly size bytes at offset; a short read fails with 100.
  void ReadAt(off_t offset, void* data, size_t size);
  // Writes every byte at the position in one write; a short write fails with 101.
  void Write(const void* data, size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Writes size bytes at offset over previous, the bytes the file holds there now (read
  // under the same guard). A failed or short write puts previous back first.
  void WriteOver(off_t offset, const void* data, size_t size, const void* previous);
  void Seek(off_t offset);
  off_t Size();
  struct stat Stat();
  void Truncate(off_t size);
  // Cuts the file to size after a WriteOver of this operation; when the cut fails, the
  // bytes that write overwrote are put back first.
  void TruncateAfterWriteOver(off_t size, off_t offset, const void* previous, size_t count);
  void Close();

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

 private:
  DosFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  [[noreturn]] void PutBackAndFail(int dos_number, off_t offset, const void* previous,
                                   size_t count);
  std::string name_;  // as the program spells it, for reports
  int fd_;
};

// The whole content of an existing file.
std::string ReadWholeFile(std::string_view name);
// The same, or nullopt when the file cannot be opened or is no regular file; a read
// that fails once it is open still ends the program with its report.
std::optional<std::string> ReadWholeFileIfReadable(std::string_view name);

void DeleteFile(std::string_view name);
void RenameFile(std::string_view from, std::string_view to);

// True when the entry exists and its owner has no write permission.
bool IsReadOnly(const std::string& resolved_name);
