// The caller's terminal's answer to the RIP probe, taken off the input however late it
// comes within a while after the probe.
//
// A RIP terminal answers ESC [ ! with "RIPSCRIP" and up to six digits of version. Over a
// slow link that answer can come long after the probe's own wait is over; taken as keys,
// its "R" would answer the first prompt. So from the probe on, for kRipWindowMs, one run
// of "RIPSCRIP" and up to six digits whose bytes come with no gap over kRipGapMs is taken
// off the input. Bytes that could still begin such a run are held, at most kRipGapMs
// after the last of them, and then given up as keys, in order. Once one answer has been
// taken, or the window is over, every byte goes through as it comes.
//
// The filter is a state machine over bytes and the times they were read; the link feeds
// it and asks RipWaitMs when to look again, so its holds end through the one wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int64_t kRipWindowMs = 5000;
constexpr int64_t kRipGapMs = 200;

struct RipReplyFilter {
  bool watching = false;     // between the probe and an answer or the window's end
  bool answered = false;     // an answer was taken off
  int64_t window_end_ms = 0;
  int64_t last_byte_ms = 0;  // when the last held byte came
  std::string held;          // a beginning of "RIPSCRIP" and digits, not yet judged
};

// The probe has just been sent.
void RipWatch(RipReplyFilter& filter, int64_t now_ms);

// Bytes read at now_ms; what is not (or cannot be) part of an answer joins keys.
void RipFilterInput(RipReplyFilter& filter, std::string_view bytes, int64_t now_ms,
                    std::string& keys);

// Ends a hold whose time is up and the window when it is over; what was held joins keys,
// unless it is a whole answer.
void RipTend(RipReplyFilter& filter, int64_t now_ms, std::string& keys);

// Milliseconds until RipTend has something to do (0: now); -1 when nothing is held.
int64_t RipWaitMs(const RipReplyFilter& filter, int64_t now_ms);
