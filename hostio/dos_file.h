// File operations that end the program on failure.
//
// Each operation resolves the name (names.h), does its system calls and, when one
// fails, reports the DOS number, the operation and the name as the program spells it
// (dos_error.h). A file is opened, used and closed inside one operation of its caller,
// so DosFile closes itself quietly if an end unwinds past it.
//
// A file whose owner has no write permission stands for a DOS read-only file: opening
// it for writing, emptying it, deleting it or renaming over it fails with 5, for root
// too (judged on the open file where the open changes nothing, so the name is not
// looked at twice). Only regular files are opened: a FIFO, device, socket or directory is refused
// with 5, and the open never blocks on one (it is made with O_NONBLOCK, judged with
// fstat, and the flag is taken off again).
//
// A write over bytes that already exist (a record, the register) is one write; when it
// fails or comes up short, the bytes it overwrote are written back before the report,
// so a report of a failure means the file is as it was. A write answered with an error
// may still have been carried out (an NFS soft mount), and a close after a write may
// fail with the write-back's error: both count as a failed write, and the old bytes go
// back through the file opened again (under the same guard; it must still be the same
// inode). If putting them back fails too, the report ends in " (not undone)".
//
// Every system call goes through the seam of file_syscalls.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "hostio/dos_error.h"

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
  // The same for a path already resolved (the target of a link, say); shown names it in
  // reports.
  static DosFile OpenPath(const std::string& path, std::string_view shown, OpenMode mode,
                          Links links = Links::kFollow);
  // For reading; nullopt, without a report, when it cannot be opened or is no regular
  // file.
  static std::optional<DosFile> OpenIfReadable(std::string_view name);
  // Created as kCreateExclusive does; nullopt, without a report, when an entry of that
  // name exists (also when a share answers EACCES or EPERM for it and the entry is there).
  static std::optional<DosFile> CreateIfAbsent(std::string_view name);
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
  // under the same guard). A failed or short write, or a failed Close after it, puts
  // previous back first.
  void WriteOver(off_t offset, const void* data, size_t size, const void* previous);
  // Writes bytes at end, the file's length now, in one write. A failed or short write,
  // or a failed Close after it, cuts the file back to end first.
  void WriteAtEnd(off_t end, std::string_view bytes);
  void Seek(off_t offset);
  off_t Size();
  struct stat Stat();
  void Truncate(off_t size);
  // Cuts the file to size after a WriteOver of this operation; when the cut fails, the
  // bytes that write overwrote are put back first.
  void TruncateAfterWriteOver(off_t size);
  // A close that fails after a write is a failed write: what WriteOver or WriteAtEnd
  // changed is put back before the report.
  void Close();

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  // What fstat found when the file was opened (under the caller's guard, so still true
  // while the guard is held and this operation has not written).
  const struct stat& StatAtOpen() const { return opened_; }

 // What an open came to: a descriptor of a regular file, or the errno of the failure
  // (-1 for an entry that is no regular file).
  struct Opened {
    int fd = -1;
    int error = 0;
    struct stat st {};
  };

 private:
  static DosFile OpenChecked(const std::string& path, std::string_view name, OpenMode mode,
                             Links links);
  static DosFile FromOpened(const Opened& opened, const std::string& path,
                            std::string_view name, OpenMode mode);
  // What puts the file back as it was before this operation's write.
  struct Undo {
    bool pending = false;
    off_t offset = 0;
    std::string bytes;   // written back at offset
    off_t length = -1;   // then the file is cut to this length, unless -1
  };
  DosFile(std::string name, std::string path, int fd, const struct stat& st)
      : name_(std::move(name)), path_(std::move(path)), fd_(fd), device_(st.st_dev),
        inode_(st.st_ino), opened_(st) {}
  [[noreturn]] void PutBackAndFail(int dos_number, FileOp op);
  bool PutBack();
  std::string name_;  // as the program spells it, for reports
  std::string path_;  // as opened, to open the same file again
  int fd_;
  dev_t device_;
  ino_t inode_;
  struct stat opened_;
  bool written_ = false;
  Undo undo_;
};

// The whole content of an existing file.
std::string ReadWholeFile(std::string_view name);
// The same, or nullopt when the file cannot be opened or is no regular file; a read
// that fails once it is open still ends the program with its report.
std::optional<std::string> ReadWholeFileIfReadable(std::string_view name);

void DeleteFile(std::string_view name);
// Deletes the entry if one answers to the name; a failed delete ends the program.
void DeleteIfExists(std::string_view name);

// True when the entry exists and its owner has no write permission.
bool IsReadOnly(const std::string& resolved_name);
