// The sysop's terminal as a test sees it: the bytes drawn on it, read back through the
// ANSI interpreter into a 25-row screen on which every row, the status row included,
// takes output.
#pragma once

#include <string>
#include <string_view>

#include "door/local_screen.h"

struct SysopView {
  static constexpr int kAnyRow = -1;
  SysopView() { screen.window_rows = kScreenRows; }

  void Take(std::string_view bytes);
  // Takes what fd gives until it has been quiet for quiet_ms (at most max_ms in all).
  void TakeFrom(int fd, int quiet_ms, int max_ms);
  // Takes what fd gives until `row` (any row) shows text (true) or timeout_ms pass.
  bool WaitFor(int fd, std::string_view text, int timeout_ms = 5000, int row = kAnyRow);
  // The same, or until text was among the bytes drawn: a line drawn and cleared again
  // at once is found there.
  bool WaitForDrawn(int fd, std::string_view text, int timeout_ms = 5000);

  std::string Row(int row) const { return ScreenRowText(screen, row); }
  std::string StatusRow() const { return Row(kStatusRow); }
  bool Shows(std::string_view text, int row = kAnyRow) const;

  LocalScreen screen;
  std::string bytes;  // everything taken, in order
};
