/*
 * Holds DecideEnd to a fixed order of precedence when several reasons to end a run are noted at
 * once. Each row sets up an EndFacts and names the one RunEnd that must win: a hang-up or lost
 * carrier first, then a failed write, a stop signal, F10, the time and last the idle guard.
 */
#include "door/run_end.h"

#include <gtest/gtest.h>

namespace {

TEST(RunEnd, OneEndWinsWhateverElseWasNoted) {
  struct Case {
    const char* name;
    // Filled by position, and five of its six fields are bools, so a reordering of EndFacts could
    // still compile while the rows test the wrong facts.
    EndFacts facts;
    RunEnd expected;
  };
  using S = SignalEnd;
  //  signal, carrier lost, send failed, F10, time used up, idle
  const Case cases[] = {
      {"nothing noted", {S::kNone, false, false, false, false, false}, RunEnd::kNone},
      {"SIGHUP from the BBS", {S::kHangup, false, false, false, false, false},
       RunEnd::kCarrierLost},
      {"the terminal hung up", {S::kTerminalHangup, false, false, false, false, false},
       RunEnd::kCarrierLost},
      {"a hang-up outweighs a failed write", {S::kHangup, false, true, false, false, false},
       RunEnd::kCarrierLost},
      {"a lost carrier outweighs the output it left waiting",
       {S::kNone, true, true, false, false, false}, RunEnd::kCarrierLost},
      {"a failed write", {S::kNone, false, true, false, false, false}, RunEnd::kSendFailed},
      {"a failed write outweighs a stop", {S::kStop, false, true, true, true, true},
       RunEnd::kSendFailed},
      {"carrier lost", {S::kNone, true, false, false, false, false}, RunEnd::kCarrierLost},
      {"the carrier outweighs a stop", {S::kStop, true, false, true, true, true},
       RunEnd::kCarrierLost},
      {"a stop outweighs F10", {S::kStop, false, false, true, true, false}, RunEnd::kSignal},
      {"F10 outweighs the time", {S::kNone, false, false, true, true, true}, RunEnd::kSysop},
      {"the time outweighs the idle guard", {S::kNone, false, false, false, true, true},
       RunEnd::kTimeUsedUp},
      {"idle too long", {S::kNone, false, false, false, false, true}, RunEnd::kIdle},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since the compared values alone don't tell which facts were set.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideEnd(c.facts), c.expected);
  }
}

}  // namespace
