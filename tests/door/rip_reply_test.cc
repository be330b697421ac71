/*
 * Feeds a filter that takes a late answer to a probe, RIPSCRIP and its digits, out of the caller's
 * key stream, and checks which bytes still come through as keys. RipWatch opens the window,
 * RipFilterInput takes bytes and may hold back a possible beginning, RipWaitMs tells how long
 * until held bytes are due, and RipTend lets them go. A caller has to keep up the last two between
 * reads, or held keys stay held. Time is a number handed to the calls, so no case sleeps.
 */
#include "door/rip_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes that arrive at a moment after the probe (ms).
struct Arrival {
  int64_t at_ms;
  std::string bytes;
};

// Far from 0, so a filter that counted its window from the clock's zero instead of from the probe
// would find it over before the first arrival.
constexpr int64_t kProbeMs = 100000;

// The keys the module gets from these arrivals, the filter looked after as the kit's
// wait would: at every arrival and whenever RipWaitMs says something is due.
std::string KeysFrom(const std::vector<Arrival>& arrivals, bool* answered = nullptr) {
  RipReplyFilter filter;
  RipWatch(filter, kProbeMs);
  std::string keys;
  int64_t now = kProbeMs;
  for (const Arrival& a : arrivals) {
    // Deadlines up to and including this arrival run first. "RIPS" held at 700 falls due at 901,
    // so bytes arriving at 901 find it already given out as keys, while bytes arriving at 900
    // still join it.
    for (int64_t due = RipWaitMs(filter, now); due >= 0 && now + due <= kProbeMs + a.at_ms;
         due = RipWaitMs(filter, now)) {
      now += due;
      RipTend(filter, now, keys);
    }
    now = kProbeMs + a.at_ms;
    RipFilterInput(filter, a.bytes, now, keys);
  }
  // After the last arrival time runs on until nothing is held. The loop ends only on a negative
  // wait, so RipTend has to settle whatever RipWaitMs called due.
  for (int64_t due = RipWaitMs(filter, now); due >= 0; due = RipWaitMs(filter, now)) {
    now += due;
    RipTend(filter, now, keys);
  }
  if (answered) *answered = filter.answered;
  return keys;
}

// Byte i arrives at from_ms + i * every_ms: 14 bytes from 700, 150 apart, end at 2650, inside the
// window and with no gap long enough to break the answer.
std::vector<Arrival> OneByteEvery(int64_t from_ms, int64_t every_ms, const std::string& bytes) {
  std::vector<Arrival> out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back({from_ms + every_ms * static_cast<int64_t>(i), bytes.substr(i, 1)});
  }
  return out;
}

TEST(RipReply, ALateAnswerIsTakenOffAndKeysStay) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::string keys;
    bool answered;
  };
  // In the "RR" case the second R proves the first a key but may itself begin an answer, so it
  // alone stays held. "RIPSC" at 4900 is let go when the window ends at 5000, so "RIP" at 5050
  // passes straight through.
  const Case cases[] = {
      {"whole, at 0.7 s", {{700, "RIPSCRIP015400"}}, "", true},
      {"whole, at 1.5 s", {{1500, "RIPSCRIP015400"}}, "", true},
      {"a byte every 150 ms", OneByteEvery(700, 150, "RIPSCRIP015400"), "", true},
      {"split over reads", {{700, "RIPS"}, {800, "CRIP01"}, {950, "5400"}}, "", true},
      {"keys around it", {{300, "ab"}, {1500, "RIPSCRIP015400c"}}, "abc", true},
      {"fewer digits, then a key", {{700, "RIPSCRIP01x"}}, "x", true},
      {"no digits, then a gap", {{700, "RIPSCRIP"}}, "", true},
      {"six digits end it: a seventh is a key", {{700, "RIPSCRIP0154007"}}, "7", true},
      {"a lone R is a key, after its hold", {{700, "R"}}, "R", false},
      {"a beginning that breaks off is keys", {{700, "RIPSx"}}, "RIPSx", false},
      {"a gap over 200 ms breaks it", {{700, "RIPS"}, {901, "CRIP015400"}}, "RIPSCRIP015400",
       false},
      {"a gap of 200 ms does not", {{700, "RIPS"}, {900, "CRIP015400"}}, "", true},
      {"a key that could begin an answer, then one", {{700, "RR"}, {750, "IPSCRIP01"}}, "R",
       true},
      {"after the 5 s: keys", {{5000, "RIPSCRIP015400"}}, "RIPSCRIP015400", false},
      {"held at the window's end: a whole answer is taken", {{4900, "RIPSCRIP01"}}, "", true},
      {"held at the window's end: a beginning is keys", {{4900, "RIPSC"}, {5050, "RIP"}},
       "RIPSCRIP", false},
      {"one answer only", {{700, "RIPSCRIP015400"}, {1500, "RIPSCRIP015400"}}, "RIPSCRIP015400",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    EXPECT_EQ(KeysFrom(c.arrivals, &answered), c.keys);
    // The keys alone cannot tell a second answer, passed on after one was taken, from an answer
    // that came too late: both give the same text.
    EXPECT_EQ(answered, c.answered);
  }
}

TEST(RipReply, HeldBytesAreDueAfterTheGapAndNothingElseWakes) {
  RipReplyFilter filter;
  std::string keys;
  RipFilterInput(filter, "RIPSCRIP", kProbeMs, keys);  // no probe sent: nothing filtered
  EXPECT_EQ(keys, "RIPSCRIP");
  EXPECT_EQ(RipWaitMs(filter, kProbeMs), -1);

  keys.clear();
  RipWatch(filter, kProbeMs);
  EXPECT_EQ(RipWaitMs(filter, kProbeMs), -1) << "nothing held: the window wakes nobody";
  RipFilterInput(filter, "RI", kProbeMs + 10, keys);
  // One more than the gap, since a gap of exactly kRipGapMs still continues an answer.
  EXPECT_EQ(RipWaitMs(filter, kProbeMs + 10), kRipGapMs + 1);
  EXPECT_EQ(RipWaitMs(filter, kProbeMs + 110), kRipGapMs + 1 - 100);
  RipTend(filter, kProbeMs + 110, keys);
  EXPECT_EQ(keys, "") << "not yet due";
  RipTend(filter, kProbeMs + 10 + kRipGapMs + 1, keys);
  EXPECT_EQ(keys, "RI");
  EXPECT_EQ(RipWaitMs(filter, kProbeMs + 300), -1);

  RipFilterInput(filter, "R", kProbeMs + kRipWindowMs - 50, keys);
  // The gap alone would give kRipGapMs + 1; the nearer of the two deadlines counts.
  EXPECT_EQ(RipWaitMs(filter, kProbeMs + kRipWindowMs - 50), 50) << "the window ends first";
}

}  // namespace
