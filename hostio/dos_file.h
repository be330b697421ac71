// File operations that end the program on failure.
//
// Each operation resolves the name (names.h), does its system calls and, when one
// fails, reports the DOS number, the operation and the name as the program spells it
// (dos_error.h). A file is opened, used and closed inside one operation of its caller,
// so DosFile closes itself quietly if an end unwinds past it.
//
// A file whose owner has no write permission stands for a DOS read-only file: opening
// it for writing, emptying it, deleting it or renaming over it fails with 5, for root
// too.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

enum class OpenMode {
  kRead,             // existing file, reading only
  kReadWrite,        // existing file, neither created nor emptied
  kCreate,           // created, or emptied when it exists
  kCreateExclusive,  // created; fails when any entry of that name exists
  kAppend,           // existing file, reading and writing, positioned at its end
};

class DosFile {
 public:
  static DosFile Open(std::string_view name, OpenMode mode);
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&&) = delete;
  ~DosFile();

  // Reads up to size bytes; fewer only at the end of the file.
  size_t Read(void* data, size_t size);
  // Reads exactly size bytes; a short read fails with 100.
  void ReadExact(void* data, size_t size);
  // Writes every byte; a short write fails with 101.
  void Write(const void* data, size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  void Seek(off_t offset);
  off_t Size();
  void Truncate(off_t size);
  void Close();

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

 private:
  DosFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  std::string name_;  // as the program spells it, for reports
  int fd_;
};

// The whole content of an existing file.
std::string ReadWholeFile(std::string_view name);

void DeleteFile(std::string_view name);
void RenameFile(std::string_view from, std::string_view to);

// True when the entry exists and its owner has no write permission.
bool IsReadOnly(const std::string& resolved_name);
