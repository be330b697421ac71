// File names in the game directory (the current directory).
//
// The host's files were made on DOS, where letter case does not matter, but they may
// sit on a case-sensitive file system. Every open, create, delete, rename and existence
// test goes through ResolveName: an exact match first, else the entry whose ASCII-folded
// name matches (the first in byte order if several do), else the spelling given, which
// is then the name a create uses.
#pragma once

#include <string>
#include <string_view>

std::string ResolveName(std::string_view name);

// True when an entry of any kind (file, directory, link, device) answers to the name.
bool FileExists(std::string_view name);

// Deletes the entry if FileExists finds it; a failed delete ends the program.
void DeleteIfExists(std::string_view name);

// "a".."z" to "A".."Z", every other byte unchanged.
std::string UpperCase(std::string_view text);
