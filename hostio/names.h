// File names in the game directory (the current directory).
//
// The host's files were made on DOS, where letter case does not matter, but they may
// sit on a case-sensitive file system. Every open, create, delete, rename and existence
// test resolves its name the same way: an exact match first, else the entry whose
// ASCII-folded name matches (the first in byte order if several do), else the spelling
// given, which is then the name a create uses.
//
// On a shared game directory every look and every directory read is a round trip to the
// file server, so a name is looked at once per operation, and a listing read for one
// name answers for the other names of the same guarded step (DirectoryListing). A
// listing only spells names: whether a name is there is decided by a look (lstat), an
// open or an exclusive create, never by its absence from a listing.
//
// Only ENOENT means a name is absent. A look or a directory read that fails otherwise
// (EIO, ESTALE, ETIMEDOUT from a network share, ENOTDIR) is a failed file operation that
// ends the program: taken for "absent" it would let a player in twice or claim that a
// file is missing. EINTR is asked again.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// The game directory's entries as one whole read found them.
class DirectoryListing {
 public:
  // Reads the directory to its end; a read that fails ends the program, reported for
  // shown.
  static DirectoryListing Read(std::string_view shown);
  // The resolver's answer for name against these entries: the exact entry, else the
  // first folded match in byte order, else name itself.
  std::string Spelling(std::string_view name) const;
  // Whether an entry of exactly this spelling was listed.
  bool Lists(std::string_view spelling) const;

 private:
  std::vector<std::string> entries_;
};

// What one look at a name found.
struct NameLook {
  std::string path;  // the entry that answers to the name, else the name as given
  bool exists = false;
  struct stat st {};  // lstat of path, when it exists
};

// Resolves name with one lstat when the exact name is there; an absent exact name costs
// a directory read and, when a folded match turns up, an lstat of that.
NameLook LookUpName(std::string_view name);

std::string ResolveName(std::string_view name);

// The spelling for a name whose exact form was just found absent: the directory is read
// for a folded match (names with a path, and the empty name, are kept as they are).
std::string FoldedSpelling(std::string_view name);

// True when an entry of any kind (file, directory, link, device) answers to the name.
bool FileExists(std::string_view name);

// lstat of path (already resolved): true with st filled when an entry is there, false
// when the name is absent; any other failure ends the program, reported for shown.
bool LookUp(const std::string& path, struct stat& st, std::string_view shown);

// "a".."z" to "A".."Z", every other byte unchanged.
std::string UpperCase(std::string_view text);
