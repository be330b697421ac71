#include "hostio/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "hostio/dos_file.h"

namespace {

char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameNameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

FoundName LookUpName(std::string_view name) {
  FoundName found{std::string(name)};
  if (found.path.empty()) return found;
  found.exists = ::lstat(found.path.c_str(), &found.st) == 0;
  // Names are plain names in the current directory; anything with a path is used as is.
  if (found.exists || found.path.find('/') != std::string::npos) return found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return found;
  std::string best;
  bool matched = false;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (!SameNameFolded(candidate, found.path)) continue;
    if (!matched || candidate < best) {
      best = std::string(candidate);
      matched = true;
    }
  }
  if (!matched) return found;
  found.path = best;
  found.exists = ::lstat(found.path.c_str(), &found.st) == 0;
  return found;
}

std::string ResolveName(std::string_view name) { return LookUpName(name).path; }

bool FileExists(std::string_view name) { return LookUpName(name).exists; }

void DeleteIfExists(std::string_view name) {
  if (FileExists(name)) DeleteFile(name);
}
