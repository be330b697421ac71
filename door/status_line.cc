#include "door/status_line.h"

#include <algorithm>

namespace {

// Writes `part` into `row` from 0-based column `start`, clipped at both ends.
void Place(std::string& row, int start, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    int64_t col = start + static_cast<int64_t>(i);
    if (col >= 0 && col < static_cast<int64_t>(row.size())) row[col] = part[i];
  }
}

int Length(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

std::string StatusLineText(std::string_view caller_name, std::string_view program_name, int node,
                           int minutes_left, int width) {
  width = std::clamp(width, 0, kScreenColumns);
  std::string row(width, ' ');
  // The sysop's F8 may take away more than is left; the call ends at the next check, and
  // until then none is left.
  std::string minutes = std::to_string(std::max(0, minutes_left));
  std::string time = "Time: " + minutes;
  if (Length(time) > width) time = minutes;
  int time_end = Length(time) < width ? width - 1 : width;  // one blank after it when it fits
  int time_start = std::max(0, time_end - Length(time));
  Place(row, time_start, time);

  // Columns 0 .. room-1 lie before the blank ahead of the time.
  int room = time_start - 1;
  std::string node_part = "Node " + std::to_string(node);
  std::string centre;
  bool whole_centre = false;
  if (!program_name.empty()) {
    centre = std::string(program_name) + " - " + node_part;
    whole_centre = Length(centre) <= room;
    if (!whole_centre) centre = Length(node_part) <= room ? node_part : "";
  }
  int caller_room = room;
  if (!centre.empty()) {
    // (width - length) / 2 + 1 with halves rounded up, as a 0-based column.
    int start = std::min((width - Length(centre) + 1) / 2, room - Length(centre));
    Place(row, start, centre);
    caller_room = start - 1;
  }
  // The caller's name gives way first: once the program name has, it is gone too.
  if (program_name.empty() || whole_centre) {
    Place(row, 0, caller_name.substr(0, static_cast<size_t>(std::max(0, caller_room))));
  }
  return row;
}

std::string StatusLineText(const StatusFacts& facts, int width) {
  return StatusLineText(facts.caller_name, facts.program_name, facts.node, facts.minutes_left,
                        width);
}

std::string StatusHelpText() {
  std::string row = "F1 Help  F2 Chat  F7 +5 Min  F8 -5 Min  F10 End Game";
  row.resize(kScreenColumns, ' ');
  return row;
}

uint8_t StatusAttr(int fore, int back) { return CellAttr(fore, back); }

void StatusShowHelp(StatusLine& line, LocalScreen& s, int64_t now_ms) {
  StatusShowNotice(line, s, StatusHelpText(), now_ms);
}

void StatusShowNotice(StatusLine& line, LocalScreen& s, std::string_view text, int64_t now_ms) {
  if (!line.on) return;
  line.help_until_ms = now_ms + kStatusHelpMs;
  line.standing = text;
  ScreenSetStatusRow(s, line.standing, line.attr);
}

void StatusRefresh(StatusLine& line, LocalScreen& s, const StatusFacts& facts, int64_t now_ms) {
  if (!line.on) return;
  if (line.help_until_ms >= 0 && now_ms < line.help_until_ms) {
    ScreenSetStatusRow(s, line.standing, line.attr);
    return;
  }
  line.help_until_ms = -1;
  line.standing.clear();
  ScreenSetStatusRow(s, StatusLineText(facts), line.attr, facts);
}
