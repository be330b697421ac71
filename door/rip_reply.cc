#include "door/rip_reply.h"

#include <algorithm>

namespace {

constexpr std::string_view kAnswerStart = "RIPSCRIP";
constexpr size_t kVersionDigitsMax = 6;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The moment the held run has gone more than kRipGapMs without a byte.
int64_t HoldEndMs(const RipReplyFilter& filter) { return filter.last_byte_ms + kRipGapMs + 1; }

void TakeAnswer(RipReplyFilter& filter) {
  filter.held.clear();
  filter.answered = true;
  filter.watching = false;
}

// The held run is over (a gap, a byte that does not fit, the window's end): a whole
// answer is taken off, anything shorter was keys after all.
void EndRun(RipReplyFilter& filter, std::string& keys) {
  if (filter.held.size() >= kAnswerStart.size()) {
    TakeAnswer(filter);
  } else {
    keys += filter.held;
    filter.held.clear();
  }
}

bool Continues(const RipReplyFilter& filter, char c) {
  size_t n = filter.held.size();
  return n < kAnswerStart.size() ? c == kAnswerStart[n] : IsDigit(c);
}

}  // namespace

void RipWatch(RipReplyFilter& filter, int64_t now_ms) {
  filter = RipReplyFilter{};
  filter.watching = true;
  filter.window_end_ms = now_ms + kRipWindowMs;
}

void RipTend(RipReplyFilter& filter, int64_t now_ms, std::string& keys) {
  if (!filter.watching) return;
  if (!filter.held.empty() && now_ms >= HoldEndMs(filter)) EndRun(filter, keys);
  if (filter.watching && now_ms >= filter.window_end_ms) {
    EndRun(filter, keys);
    filter.watching = false;
  }
}

void RipFilterInput(RipReplyFilter& filter, std::string_view bytes, int64_t now_ms,
                    std::string& keys) {
  RipTend(filter, now_ms, keys);
  size_t at = 0;
  while (at < bytes.size()) {
    if (!filter.watching) {
      keys.append(bytes.substr(at));
      return;
    }
    char c = bytes[at];
    if (Continues(filter, c)) {
      filter.held += c;
      filter.last_byte_ms = now_ms;
      if (filter.held.size() == kAnswerStart.size() + kVersionDigitsMax) TakeAnswer(filter);
      ++at;
    } else if (filter.held.empty()) {
      keys += c;
      ++at;
    } else {
      // The run ends before this byte, which is looked at again: it may begin a run.
      EndRun(filter, keys);
    }
  }
}

int64_t RipWaitMs(const RipReplyFilter& filter, int64_t now_ms) {
  if (!filter.watching || filter.held.empty()) return -1;
  return std::max<int64_t>(std::min(HoldEndMs(filter), filter.window_end_ms) - now_ms, 0);
}
