// File names in the game directory (the current directory).
//
// The host's files were made on DOS, where letter case does not matter, but they may
// sit on a case-sensitive file system. Every open, create, delete, rename and existence
// test goes through ResolveName: an exact match first, else the entry whose ASCII-folded
// name matches (the first in byte order if several do), else the spelling given, which
// is then the name a create uses.
//
// Only ENOENT means a name is absent. A look or a directory read that fails otherwise
// (EIO, ESTALE, ETIMEDOUT from a network share, ENOTDIR) is a failed file operation that
// ends the program: taken for "absent" it would let a player in twice or claim that a
// file is missing. EINTR is asked again.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

std::string ResolveName(std::string_view name);

// True when an entry of any kind (file, directory, link, device) answers to the name.
bool FileExists(std::string_view name);

// lstat of path (already resolved): true with st filled when an entry is there, false
// when the name is absent; any other failure ends the program, reported for shown.
bool LookUp(const std::string& path, struct stat& st, std::string_view shown);

// Deletes the entry if FileExists finds it; a failed delete ends the program.
void DeleteIfExists(std::string_view name);

// "a".."z" to "A".."Z", every other byte unchanged.
std::string UpperCase(std::string_view text);
