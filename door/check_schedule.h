// When a key wait next has to look at the clock: the sysop's status row and the caller's
// time limit change only at a minute boundary of the time used and when F1's help line
// runs out, and the idle guard acts only at its warning and its end, so an idle prompt
// sleeps until the first of those. A DEVICE whose DCD line is watched has no event for a
// dropped carrier and is looked at once a second.
//
// The time used is counted on the monotonic clock from StartClock, so the minute
// boundaries are exact and no step of the wall clock moves them.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t kDcdCheckMs = 1000;
// The longest sleep between looks even when nothing is due.
constexpr int64_t kLongestCheckMs = 60000;

struct CheckFacts {
  bool status_on = true;     // STATUS OFF: no row and no time limit to look after
  int64_t start_ms = 0;      // when the caller's minutes were read (StartClock)
  int64_t now_ms = 0;        // the same clock now
  int64_t help_left_ms = -1; // until F1's help line runs out (0: it has); -1: not shown
  int64_t idle_left_ms = -1; // until the idle guard's next step (0: due); -1: none
  bool watch_dcd = false;
};

// Milliseconds until the next look (0: now); -1 when nothing will ever be due.
int64_t MsUntilNextCheck(const CheckFacts& facts);

// The idle guard (INACTIVITY n, remote calls): a key wait in which neither side has typed
// for n - 1 minutes gets one warning (after half a minute for n = 1), and one of n
// minutes ends the call, with a line to the caller that says why. A spell runs from the
// moment a key wait goes to sleep with the caller's output sent, or from the last key
// taken in that wait, whichever is later; keys end it, and nothing else does (telnet
// commands and the RIP answer never reach the keys).
struct IdleSpell {
  int64_t minutes = 0;    // 0: the guard is off
  bool running = false;   // a key wait sleeps with no key since since_ms
  int64_t since_ms = 0;   // monotonic
  bool warned = false;    // this spell's warning has been given
};

enum class IdleStep { kNone, kWarn, kEnd };

// Starts a spell at now_ms (a no-op while the guard is off).
void IdleSpellBegin(IdleSpell& spell, int64_t now_ms);
// A key was taken: the spell is over until the next wait begins.
void IdleSpellEnd(IdleSpell& spell);
// What is due at now_ms; kNone while no spell runs.
IdleStep IdleStepDue(const IdleSpell& spell, int64_t now_ms);
// Milliseconds until the next step (0: due now); -1 while no spell runs.
int64_t MsUntilIdleStep(const IdleSpell& spell, int64_t now_ms);

// What the caller is told when the guard ends the call: "You typed nothing for 2 minutes;
// the game is over for today."
std::string IdleEndText(int64_t minutes);
