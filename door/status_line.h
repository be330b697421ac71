// The sysop's status line on row 25 of the local screen.
//
// Layout, columns counted from 1: the caller's name from column 1; the program name,
// " - Node " and the node number starting at column (80 - length) / 2 + 1, halves
// rounded up (nothing at all while the program name is empty); "Time: " and the minutes
// left ending at column 79 (never below 0). Where parts meet, the later one in that
// order wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/local_screen.h"

std::string StatusLineText(std::string_view caller_name, std::string_view program_name, int node,
                           int minutes_left);
// "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game", padded to 80.
std::string StatusHelpText();
// The status colours as a cell attribute (foreground 16..31 blinks).
uint8_t StatusAttr(int fore, int back);

constexpr long long kStatusHelpMs = 10000;

struct StatusLine {
  bool on = true;              // STATUS OFF: the row is never drawn
  uint8_t attr = 0x17;         // light grey on blue until the program sets its colours
  long long help_until_ms = -1;  // F1's help line stands until the refresh at this time
};

// What the refresh shows; the door kit fills it from the call's settings.
struct StatusFacts {
  std::string_view caller_name;
  std::string_view program_name;
  int node = 1;
  int minutes_left = 0;
};

// F1: the help line replaces the status row until the first refresh 10 seconds later.
void StatusShowHelp(StatusLine& line, LocalScreen& s, long long now_ms);
// Draws the row: the help line while it stands, else the status text.
void StatusRefresh(StatusLine& line, LocalScreen& s, const StatusFacts& facts, long long now_ms);
