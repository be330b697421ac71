/*
 * Feeds bytes read from a descriptor to both a raw record and a screen, and searches them. The
 * reads end in Take, which keeps the two in step.
 */
#include "tests/support/sysop_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/process.h"

void SysopView::Take(std::string_view taken) {
  bytes += taken;
  ScreenWriteAnsi(screen, taken);
}

void SysopView::TakeFrom(int fd, int quiet_ms, int max_ms) { Take(ReadFor(fd, quiet_ms, max_ms)); }

namespace {

// Takes what fd gives until seen() holds or timeout_ms pass (on the clock, however the
// reads go).
template <typename Seen>
bool TakeUntil(SysopView& view, int fd, int timeout_ms, Seen seen) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Checked before the clock, so text already taken counts even with a zero timeout.
    if (seen()) return true;
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits at most 50 ms a turn; the loop keeps the deadline, and a poll cut short by a signal is
    // just tried again.
    if (::poll(&p, 1, static_cast<int>(std::min(left, 50LL))) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) view.Take(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

bool SysopView::WaitFor(int fd, std::string_view text, int timeout_ms, int row) {
  return TakeUntil(*this, fd, timeout_ms, [&] { return Shows(text, row); });
}

bool SysopView::WaitForDrawn(int fd, std::string_view text, int timeout_ms) {
  return TakeUntil(*this, fd, timeout_ms,
                   [&] { return Shows(text) || bytes.find(text) != std::string::npos; });
}

bool SysopView::Shows(std::string_view text, int row) const {
  for (int r = 0; r < kScreenRows; ++r) {
    // Rows are searched one by one, so text wrapped across two rows is not found.
    if ((row == kAnyRow || r == row) && Row(r).find(text) != std::string::npos) return true;
  }
  return false;
}
