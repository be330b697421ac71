/*
 * Feeds a descriptor's bytes through the ANSI interpreter and searches the resulting screen, so
 * text is found only when one row holds all of it.
 */
#include "tests/support/sysop_view.h"

#include <poll.h>
#include <unistd.h>

#include "tests/support/process.h"

void SysopView::Take(std::string_view bytes) { ScreenWriteAnsi(screen, bytes); }

void SysopView::TakeFrom(int fd, int quiet_ms, int max_ms) { Take(ReadFor(fd, quiet_ms, max_ms)); }

bool SysopView::WaitFor(int fd, std::string_view text, int timeout_ms) {
  // Each turn counts as 50 ms however soon data came, so 5000 allows at most 101 polls.
  for (int waited = 0; waited <= timeout_ms; waited += 50) {
    if (Shows(text)) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) Take(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  return Shows(text);
}

bool SysopView::Shows(std::string_view text) const {
  for (int row = 0; row < kScreenRows; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}
