/*
 * Checks the arithmetic that decides how long the door may sleep and when an idle player is warned
 * and then cut off. The times are plain millisecond numbers passed in, so no test reads a clock or
 * waits. The first two tests cover the choice of the nearest wake-up, the others the life of an
 * idle spell and the wording of its end. In the results -1 means that nothing is due at all, while
 * 0 means due now.
 */
#include "door/check_schedule.h"

#include <gtest/gtest.h>

namespace {

// Large enough that the case an hour before the start still has a positive time.
constexpr int64_t kStartMs = 86400000;

// The nearest of the minute's end, the help line's end and the DCD look wins. Minutes count from
// the start: 61500 ms in, 1500 ms of the second minute are gone and 58500 remain. Exactly on a
// boundary the answer is a full minute, not 0. With the status row off, the minute and the help
// line drop out.
TEST(CheckSchedule, SleepsUntilWhatTheStatusRowShowsCanChange) {
  struct Case {
    const char* name;
    bool status_on;
    int64_t now_ms;
    int64_t help_left_ms;
    bool watch_dcd;
    int64_t expected;
  };
  const Case cases[] = {
      {"at the start: the first minute's end", true, kStartMs, -1, false, 60000},
      {"within a minute", true, kStartMs + 61500, -1, false, 58500},
      {"on the boundary: the next one", true, kStartMs + 120000, -1, false, 60000},
      {"help line ends first", true, kStartMs + 1000, 10000, false, 10000},
      {"help line out: now", true, kStartMs + 1000, 0, false, 0},
      {"minute before the help line", true, kStartMs + 55000, 10000, false, 5000},
      {"before the start: at most a minute", true, kStartMs - 3600000, -1, false,
       kLongestCheckMs},
      {"status off: never", false, kStartMs + 1000, 10000, false, -1},
      {"status off, DCD watched: every second", false, kStartMs, -1, true, kDcdCheckMs},
      {"DCD before the minute", true, kStartMs + 1000, -1, true, kDcdCheckMs},
      {"the minute before DCD", true, kStartMs + 59600, -1, true, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFacts facts;
    facts.status_on = c.status_on;
    facts.start_ms = kStartMs;
    facts.now_ms = c.now_ms;
    facts.help_left_ms = c.help_left_ms;
    facts.watch_dcd = c.watch_dcd;
    EXPECT_EQ(MsUntilNextCheck(facts), c.expected);
  }
}

// Unlike the help line, the idle step still counts when the status row is off. With it on, the
// nearer one wins: 30000 ms into a minute, a step 10000 ms away comes before the boundary 30000 ms
// away.
TEST(CheckSchedule, TheIdleGuardsStepIsAWakeUpWithTheStatusLineOnOrOff) {
  struct Case {
    const char* name;
    bool status_on;
    int64_t now_ms;
    int64_t idle_left_ms;
    int64_t expected;
  };
  const Case cases[] = {
      {"status off: only the idle step", false, kStartMs, 240000, 240000},
      {"status off, step due", false, kStartMs, 0, 0},
      {"status on: the minute comes first", true, kStartMs, 240000, 60000},
      {"status on: the step before the minute", true, kStartMs + 30000, 10000, 10000},
      {"no spell: as before", false, kStartMs, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFacts facts;
    facts.status_on = c.status_on;
    facts.start_ms = kStartMs;
    facts.now_ms = c.now_ms;
    facts.idle_left_ms = c.idle_left_ms;
    EXPECT_EQ(MsUntilNextCheck(facts), c.expected);
  }
}

// A limit of five minutes warns at 240000 ms and ends at 300000. A limit of one minute would have
// to warn at once, so its warning comes halfway, at 30000 ms. A look that comes after the whole
// limit has passed still gives the warning first, never the end straight away.
TEST(IdleSpell, WarnsAMinuteBeforeTheEnd) {
  constexpr int64_t kBegin = 5000000;
  struct Case {
    const char* name;
    int64_t minutes;
    bool warned;
    int64_t at_ms;  // after kBegin
    IdleStep due;
    int64_t left_ms;
  };
  const Case cases[] = {
      {"five: nothing at first", 5, false, 0, IdleStep::kNone, 240000},
      {"five: just before the warning", 5, false, 239999, IdleStep::kNone, 1},
      {"five: the warning at four minutes", 5, false, 240000, IdleStep::kWarn, 0},
      {"five: a late look still warns first", 5, false, 400000, IdleStep::kWarn, 0},
      {"five, warned: the end a minute later", 5, true, 240000, IdleStep::kNone, 60000},
      {"five, warned: the end at five minutes", 5, true, 300000, IdleStep::kEnd, 0},
      {"one: nothing at first", 1, false, 0, IdleStep::kNone, 30000},
      {"one: just before the warning", 1, false, 29999, IdleStep::kNone, 1},
      {"one: the warning after half the minute", 1, false, 30000, IdleStep::kWarn, 0},
      {"one, warned: the end half a minute later", 1, true, 30000, IdleStep::kNone, 30000},
      {"one, warned: the end", 1, true, 60000, IdleStep::kEnd, 0},
      {"two: the warning at one minute", 2, false, 60000, IdleStep::kWarn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleSpell spell;
    spell.minutes = c.minutes;
    IdleSpellBegin(spell, kBegin);
    // Set after the begin, which clears the flag.
    spell.warned = c.warned;
    EXPECT_EQ(IdleStepDue(spell, kBegin + c.at_ms), c.due);
    EXPECT_EQ(MsUntilIdleStep(spell, kBegin + c.at_ms), c.left_ms);
  }
}

// Neither a spell without a limit nor one ended by a key ever falls due, however late the look.
TEST(IdleSpell, OffOrEndedByAKeyNothingIsDue) {
  IdleSpell off;  // no INACTIVITY
  IdleSpellBegin(off, 0);
  EXPECT_FALSE(off.running);
  EXPECT_EQ(IdleStepDue(off, 100 * 60000), IdleStep::kNone);
  EXPECT_EQ(MsUntilIdleStep(off, 100 * 60000), -1);

  IdleSpell spell;
  spell.minutes = 2;
  IdleSpellBegin(spell, 0);
  // Set so that the check after the second begin shows the flag being cleared.
  spell.warned = true;
  IdleSpellEnd(spell);  // a key
  EXPECT_EQ(IdleStepDue(spell, 10 * 60000), IdleStep::kNone);
  EXPECT_EQ(MsUntilIdleStep(spell, 10 * 60000), -1);
  IdleSpellBegin(spell, 10 * 60000);  // the next wait: a new spell, a new warning
  EXPECT_FALSE(spell.warned);
  // Two minutes less the one-minute warning leaves 60000 ms, counted from the new begin and not
  // from the first.
  EXPECT_EQ(MsUntilIdleStep(spell, 10 * 60000), 60000);
}

// The limit appears in the sentence as a number, with the singular "minute" for 1.
TEST(IdleSpell, TheEndsLineSaysWhy) {
  EXPECT_EQ(IdleEndText(2), "You typed nothing for 2 minutes; the game is over for today.");
  EXPECT_EQ(IdleEndText(1), "You typed nothing for 1 minute; the game is over for today.");
}

}  // namespace
