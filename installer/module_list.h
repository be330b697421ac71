// The host's module list 3RDPARTY.DAT and the module's two-line entry in it.
//
// The list is a text file read with the shared line reader (CR LF, CR or LF end a line;
// a Ctrl-Z ends the text). The module's entry is a program line followed by a title line:
//
//   KELVARN.EXE *<CR><LF>
//   `0Kelvarn<CR><LF>
//
// A line is the program line when the upper-case form of its first 255 characters
// contains "KELVARN.EXE *"; the line after a program line is taken to be its title line,
// whatever it holds. Every line written to the list ends in CR LF.
//
// The first half of this header works on the list's bytes in memory and touches no file;
// the second half does the file work in the current directory and ends the program with
// an error report on the first failed operation.
#pragma once

#include <string>
#include <string_view>

#include "hostio/game_files.h"

inline constexpr std::string_view kProgramLine = "KELVARN.EXE *";
inline constexpr std::string_view kTitleLine = "`0Kelvarn";

bool IsProgramLine(std::string_view line);

// True when a line of the list's text counts as the program line.
bool ListHasProgramLine(std::string_view list_bytes);

// The list's text with every program line and the line after it dropped; each kept line
// whole (long ones too) and ending in CR LF; nothing from a Ctrl-Z on.
std::string ListWithoutEntries(std::string_view list_bytes);

// Where the entry goes into an existing list and what is written there. The file is cut
// to write_at (the first Ctrl-Z, else the end) and bytes follow; bytes begin with a CR LF
// when the text's last line lacks its line end.
struct EntryAppend {
  size_t write_at;
  std::string bytes;
};
EntryAppend PlanEntryAppend(std::string_view list_bytes);

// True when 3RDPARTY.DAT exists and holds a program line.
bool EntryPresent();

// Puts the entry at the end of the list's text, or creates the list holding it. A failed
// write leaves the list's text as it was.
void InstallEntry();

// Rewrites the list without the module's entries, through the work file "temp" renamed
// over the list in one step, then deletes KELVARN.DAT when it is there.
void UninstallEntry();
