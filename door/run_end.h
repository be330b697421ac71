// Which end a run takes, from the facts its paths have noted.
//
// The paths of a run (the link, the writes, the checks, the sysop's keys, the signals)
// only note what they found; one pure function picks the end, and the run's checkpoint
// (after each wait and at the top of each of the module's operations) carries out the
// one it picks. A hang-up outweighs everything, whatever output was still waiting for the
// caller: a caller who is gone gets nothing more. Then a write the caller would not take,
// an ending signal, the sysop's F10, the time used up and, last, the idle guard.
#pragma once

#include "door/supervisor.h"

struct EndFacts {
  // The signals noted; a terminal hang-up that was the sysop's own window is not here.
  SignalEnd signal = SignalEnd::kNone;
  bool carrier_lost = false;    // the caller's link, or the end of a local keyboard
  bool send_failed = false;     // a write failed, or the caller stalled
  bool sysop_ended = false;     // F10
  bool time_used_up = false;    // fewer than one minute left at a check
  bool idle_too_long = false;   // the idle guard's end
};

enum class RunEnd { kNone, kCarrierLost, kSendFailed, kSignal, kSysop, kTimeUsedUp, kIdle };

RunEnd DecideEnd(const EndFacts& facts);

// The phase of a run: running; ending (an end was picked, or the exit handlers run: the
// caller can no longer hold anything up and nothing ends anything any more); ended (the
// kit's exit handler has put everything back).
enum class RunPhase { kRunning, kEnding, kEnded };
