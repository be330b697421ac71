// Texts with the host game's inline colour codes, and the small screen routines the
// scenes are built from.
//
// A backtick followed by one of "1".."9", "0", "!", "@", "#", "$", "%" selects PC colour
// 1..15 for what follows; a backtick followed by any other character is dropped together
// with it, and a backtick at the very end is dropped. Texts hold at most 255 characters.
//
// Two writers share these rules: the door writer (ColorWrite...) goes through the door
// kit to the caller and the local screen; the local writer (LocalColorWrite...) goes to
// the local screen alone and changes only the local console's colour.
#pragma once

#include <string_view>

#include "door/door.h"

// The colour a code character selects, or -1 when it is no code.
int ColorOfCode(char code);

void ColorWrite(Door& door, std::string_view text);
void ColorWriteLn(Door& door, std::string_view text);
void LocalColorWrite(Door& door, std::string_view text);
void LocalColorWriteLn(Door& door, std::string_view text);

void BlankLine(Door& door);
// Clears the screen; the title and separator show on the local screen only.
void ShowHeader(Door& door, std::string_view title);
// "<MORE>", any key, two blank lines.
void MorePrompt(Door& door);
