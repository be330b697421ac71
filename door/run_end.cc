/*
 * Tests the facts in order of rank; the first that holds decides.
 */
#include "door/run_end.h"

RunEnd DecideEnd(const EndFacts& facts) {
  if (facts.signal == SignalEnd::kHangup || facts.signal == SignalEnd::kTerminalHangup) {
    return RunEnd::kCarrierLost;
  }
  if (facts.carrier_lost) return RunEnd::kCarrierLost;
  if (facts.send_failed) return RunEnd::kSendFailed;
  // Below send_failed, so a stop signal noted together with a failed write gives kSendFailed.
  if (facts.signal == SignalEnd::kStop) return RunEnd::kSignal;
  if (facts.sysop_ended) return RunEnd::kSysop;
  if (facts.time_used_up) return RunEnd::kTimeUsedUp;
  if (facts.idle_too_long) return RunEnd::kIdle;
  return RunEnd::kNone;
}
