#include "hostio/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "hostio/dos_file.h"

namespace {

char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool EntryExists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

std::string ResolveName(std::string_view name) {
  std::string given(name);
  if (given.empty() || EntryExists(given)) return given;
  // Names are plain names in the current directory; anything with a path is used as is.
  if (given.find('/') != std::string::npos) return given;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return given;
  std::string best;
  bool found = false;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (!FoldedEqual(candidate, given)) continue;
    if (!found || candidate < best) {
      best = std::string(candidate);
      found = true;
    }
  }
  return found ? best : given;
}

bool FileExists(std::string_view name) { return EntryExists(ResolveName(name)); }

void DeleteIfExists(std::string_view name) {
  if (FileExists(name)) DeleteFile(name);
}
