/*
 * Turns a name as given into the spelling the current directory holds, ignoring ASCII case.
 * LookUpName and ResolveName try an lstat of the exact name first and read the directory, through
 * FoldedSpelling, only when that finds nothing. A look or directory read that fails for good ends
 * in FailedLook, which does not return, so callers get no error result to check.
 */
#include "hostio/names.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "hostio/dos_error.h"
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

struct CloseDirectory {
  void operator()(DIR* dir) const { Sys().closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDirectory>;

DirHandle OpenGameDirectory(std::string_view shown) {
  for (;;) {
    DIR* dir = Sys().opendir(".");
    if (dir) return DirHandle(dir);
    if (errno != EINTR) FailedLook(shown, errno);
  }
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos;
}

}  // namespace

// A read that fails part-way would make the directory look shorter than it is: it ends
// the program, unless it was EINTR, which reads the directory again from its start.
DirectoryListing DirectoryListing::Read(std::string_view shown) {
  DirectoryListing listing;
  DirHandle dir = OpenGameDirectory(shown);
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so a
    // stale value here would make a finished read look failed.
    errno = 0;
    dirent* entry = Sys().readdir(dir.get());
    if (!entry) {
      if (errno == 0) return listing;
      if (errno != EINTR) FailedLook(shown, errno);
      Sys().rewinddir(dir.get());
      // The stream starts over, so entries gathered before the interruption would be listed twice.
      listing.entries_.clear();
      continue;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") listing.entries_.emplace_back(name);
  }
}

std::string DirectoryListing::Spelling(std::string_view name) const {
  if (!IsPlainName(name)) return std::string(name);
  const std::string* best = nullptr;
  for (const std::string& entry : entries_) {
    if (entry == name) return entry;
    // Only remembered, since an exact entry may still follow. For "a.dat" among "A.dat" and
    // "A.DAT" the answer is "A.DAT", as 'D' sorts before 'd'.
    if (FoldedEqual(entry, name) && (!best || entry < *best)) best = &entry;
  }
  return best ? *best : std::string(name);
}

bool DirectoryListing::Lists(std::string_view spelling) const {
  for (const std::string& entry : entries_) {
    if (entry == spelling) return true;
  }
  return false;
}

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

std::string FoldedSpelling(std::string_view name) {
  if (!IsPlainName(name)) return std::string(name);
  return DirectoryListing::Read(name).Spelling(name);
}

NameLook LookUpName(std::string_view name) {
  NameLook look;
  look.path = std::string(name);
  if (name.empty()) return look;
  if (LookUp(look.path, look.st, name)) {
    look.exists = true;
    return look;
  }
  std::string folded = FoldedSpelling(name);
  // The same spelling back leaves nothing new to look at: no folded match, or a name with a slash.
  if (folded == look.path) return look;
  look.path = folded;
  // The entry may have gone since the listing, so only this lstat decides; path keeps the folded
  // spelling either way.
  look.exists = LookUp(look.path, look.st, name);
  return look;
}

std::string ResolveName(std::string_view name) {
  std::string given(name);
  struct stat st;
  if (given.empty() || LookUp(given, st, given)) return given;
  return FoldedSpelling(name);
}

bool FileExists(std::string_view name) { return LookUpName(name).exists; }
