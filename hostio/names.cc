#include "hostio/names.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/file_syscalls.h"

namespace {

char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

[[noreturn]] void FailedLook(std::string_view shown, int errno_value) {
  FailFileOp(FileOp::Look, shown, errno_value);
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle OpenGameDirectory(std::string_view shown) {
  for (;;) {
    DIR* dir = Sys().opendir(".");
    if (dir) return DirHandle(dir, ::closedir);
    if (errno != EINTR) FailedLook(shown, errno);
  }
}

// The entry that folds to given, the first in byte order; empty when there is none. A
// read that fails part-way would make the directory look shorter than it is: it ends the
// program, unless it was EINTR, which reads the directory again from its start.
std::string FoldedMatch(const std::string& given) {
  DirHandle dir = OpenGameDirectory(given);
  std::string best;
  for (;;) {
    errno = 0;
    dirent* entry = Sys().readdir(dir.get());
    if (!entry) {
      if (errno == 0) return best;
      if (errno != EINTR) FailedLook(given, errno);
      ::rewinddir(dir.get());
      best.clear();
      continue;
    }
    std::string_view candidate(entry->d_name);
    if (!FoldedEqual(candidate, given)) continue;
    if (best.empty() || candidate < best) best = std::string(candidate);
  }
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

bool LookUp(const std::string& path, struct stat& st, std::string_view shown) {
  for (;;) {
    if (Sys().lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    if (errno != EINTR) FailedLook(shown, errno);
  }
}

std::string ResolveName(std::string_view name) {
  std::string given(name);
  struct stat st;
  if (given.empty() || LookUp(given, st, given)) return given;
  // Names are plain names in the current directory; anything with a path is used as is.
  if (given.find('/') != std::string::npos) return given;
  std::string match = FoldedMatch(given);
  return match.empty() ? given : match;
}

bool FileExists(std::string_view name) {
  struct stat st;
  return LookUp(ResolveName(name), st, name);
}

void DeleteIfExists(std::string_view name) {
  if (FileExists(name)) DeleteFile(name);
}
