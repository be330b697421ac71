// File names in the game directory (the current directory).
//
// The host's files were made on DOS, where letter case does not matter, but they may
// sit on a case-sensitive file system. Every open, create, delete, rename and existence
// test goes through ResolveName: an exact match first, else the entry whose ASCII-folded
// name matches (the first in byte order if several do), else the spelling given, which
// is then the name a create uses.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

std::string ResolveName(std::string_view name);

// ResolveName with what stands there: exists is set, with the entry's lstat, when an
// entry answers to the name. One look serves both, so a name found as spelled costs a
// single lstat and an absent one a single scan.
struct FoundName {
  std::string path;
  bool exists = false;
  struct stat st {};
};
FoundName LookUpName(std::string_view name);

// True when an entry of any kind (file, directory, link, device) answers to the name.
bool FileExists(std::string_view name);

// Deletes the entry if FileExists finds it; a failed delete ends the program.
void DeleteIfExists(std::string_view name);

// Whether two names are the same once ASCII letters are folded to one case.
bool SameNameFolded(std::string_view a, std::string_view b);

// "a".."z" to "A".."Z", every other byte unchanged.
std::string UpperCase(std::string_view text);
