#include "door/check_schedule.h"

#include <algorithm>

namespace {

constexpr int64_t kMinuteMs = 60000;

// Until the whole minutes used since start_ms next grow by one. Before start_ms none
// are used until a minute after it.
int64_t MsUntilNextMinute(int64_t start_ms, int64_t now_ms) {
  const int64_t used = now_ms > start_ms ? (now_ms - start_ms) / kMinuteMs : 0;
  return start_ms + (used + 1) * kMinuteMs - now_ms;
}

// With one minute a warning at its start would come at every prompt before anyone could
// type: it comes half way.
constexpr int64_t kOneMinuteWarningMs = 30000;

// When the spell's next step falls due, monotonic.
int64_t NextIdleStepAt(const IdleSpell& spell) {
  if (spell.warned) return spell.since_ms + spell.minutes * kMinuteMs;
  if (spell.minutes == 1) return spell.since_ms + kOneMinuteWarningMs;
  return spell.since_ms + (spell.minutes - 1) * kMinuteMs;
}

}  // namespace

int64_t MsUntilNextCheck(const CheckFacts& facts) {
  int64_t until = -1;
  auto sooner = [&until](int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    until = until < 0 ? ms : std::min(until, ms);
  };
  if (facts.status_on) {
    sooner(std::min(MsUntilNextMinute(facts.start_ms, facts.now_ms), kLongestCheckMs));
    if (facts.help_left_ms >= 0) sooner(facts.help_left_ms);
  }
  // The idle guard acts with the status line off too.
  if (facts.idle_left_ms >= 0) sooner(facts.idle_left_ms);
  if (facts.watch_dcd) sooner(kDcdCheckMs);
  return until;
}

void IdleSpellBegin(IdleSpell& spell, int64_t now_ms) {
  if (spell.minutes <= 0) return;
  spell.running = true;
  spell.since_ms = now_ms;
  spell.warned = false;
}

void IdleSpellEnd(IdleSpell& spell) { spell.running = false; }

IdleStep IdleStepDue(const IdleSpell& spell, int64_t now_ms) {
  if (!spell.running || now_ms < NextIdleStepAt(spell)) return IdleStep::kNone;
  return spell.warned ? IdleStep::kEnd : IdleStep::kWarn;
}

int64_t MsUntilIdleStep(const IdleSpell& spell, int64_t now_ms) {
  if (!spell.running) return -1;
  return std::max<int64_t>(NextIdleStepAt(spell) - now_ms, 0);
}

std::string IdleEndText(int64_t minutes) {
  return "You typed nothing for " + std::to_string(minutes) +
         (minutes == 1 ? " minute" : " minutes") + "; the game is over for today.";
}
