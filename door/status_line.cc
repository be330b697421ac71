#include "door/status_line.h"

#include <algorithm>

namespace {

// Writes `part` into the 80-character `row` from 0-based column `start`, clipped.
void Place(std::string& row, int start, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    long long col = start + static_cast<long long>(i);
    if (col >= 0 && col < kScreenColumns) row[col] = part[i];
  }
}

}  // namespace

std::string StatusLineText(std::string_view caller_name, std::string_view program_name, int node,
                           int minutes_left) {
  std::string row(kScreenColumns, ' ');
  Place(row, 0, caller_name);
  if (!program_name.empty()) {
    std::string centre = std::string(program_name) + " - Node " + std::to_string(node);
    int length = static_cast<int>(std::min<size_t>(centre.size(), kScreenColumns));
    // (80 - length) / 2 + 1 with halves rounded up, as a 0-based column.
    Place(row, (kScreenColumns - length + 1) / 2, centre);
  }
  // The sysop's F8 may take away more than is left; the call ends at the next check, and
  // until then none is left.
  std::string time = "Time: " + std::to_string(std::max(0, minutes_left));
  Place(row, std::max(0, 79 - static_cast<int>(time.size())), time);
  return row;
}

std::string StatusHelpText() {
  std::string row = "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game";
  row.resize(kScreenColumns, ' ');
  return row;
}

uint8_t StatusAttr(int fore, int back) { return CellAttr(fore, back); }

void StatusShowHelp(StatusLine& line, LocalScreen& s, long long now_ms) {
  if (!line.on) return;
  line.help_until_ms = now_ms + kStatusHelpMs;
  ScreenSetStatusRow(s, StatusHelpText(), line.attr);
}

void StatusRefresh(StatusLine& line, LocalScreen& s, const StatusFacts& facts, long long now_ms) {
  if (!line.on) return;
  if (line.help_until_ms >= 0 && now_ms < line.help_until_ms) {
    ScreenSetStatusRow(s, StatusHelpText(), line.attr);
    return;
  }
  line.help_until_ms = -1;
  ScreenSetStatusRow(s, StatusLineText(facts.caller_name, facts.program_name, facts.node,
                                       facts.minutes_left),
                     line.attr);
}
