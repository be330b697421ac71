// The sysop's status line on row 25 of the local screen.
//
// Layout in a row `width` columns wide (80 on the model; a narrower terminal lays it out
// in its own width), columns counted from 1: "Time: " and the minutes left (never below
// 0) ending at column width - 1; the program name, " - Node " and the node number
// starting at column (width - length) / 2 + 1, halves rounded up, or further left when
// that would leave no blank before the time (nothing at all while the program name is
// empty); the caller's name from column 1, up to a blank before the centre.
//
// Where the row is too narrow for all of it, the fields give way in a fixed order, so
// that the minutes left go last: the caller's name (cut, then left out), the program
// name (the centre becomes "Node " and the number), the node, the word "Time: ", and
// only then the minutes, cut at the row's end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/local_screen.h"

std::string StatusLineText(std::string_view caller_name, std::string_view program_name, int node,
                           int minutes_left, int width = kScreenColumns);
std::string StatusLineText(const StatusFacts& facts, int width = kScreenColumns);
// "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game", padded to 80.
std::string StatusHelpText();
// The status colours as a cell attribute (foreground 16..31 blinks).
uint8_t StatusAttr(int fore, int back);

constexpr int64_t kStatusHelpMs = 10000;

struct StatusLine {
  bool on = true;              // STATUS OFF: the row is never drawn
  uint8_t attr = 0x17;         // light grey on blue until the program sets its colours
  int64_t help_until_ms = -1;  // F1's help line or a notice stands until the refresh at this time
  std::string standing;          // that line
};

// F1: the help line replaces the status row until the first refresh 10 seconds later.
void StatusShowHelp(StatusLine& line, LocalScreen& s, int64_t now_ms);
// A notice for the sysop stands on the status row in the same way; F1 replaces it.
void StatusShowNotice(StatusLine& line, LocalScreen& s, std::string_view text, int64_t now_ms);
// Draws the row: the help line while it stands, else the status text, with its facts (the
// door kit fills them from the call's settings).
void StatusRefresh(StatusLine& line, LocalScreen& s, const StatusFacts& facts, int64_t now_ms);
