/*
 * Turns a byte stream into screen actions with a table-driven state machine whose whole memory
 * between bytes is the caller's AnsiParser. AnsiStep looks up the row for the current state and
 * byte, moves the parser to that row's next state, and then lets Run carry out the handler, which
 * may collect parameters, fill an action or move the state again. Parameters gather in the parser
 * from ESC [ onward and are copied into the action at the final byte, where CsiKind picks the
 * action kind. AnsiFeed wraps the same step and appends finished actions to a vector.
 */
#include "door/ansi_parser.h"

#include <cstddef>

#include "hostio/control_chars.h"

namespace {

// Outside the ground state CAN and SUB drop the sequence without producing an action; in the
// ground state they print as glyphs like other bytes.
constexpr uint8_t kCancelByte = 0x18;      // CAN
constexpr uint8_t kSubstituteByte = 0x1A;  // SUB

enum class Handler : uint8_t {
  kNone,
  kPrint,
  kExecute,
  kCsiBegin,
  kParamDigit,
  kParamSeparator,
  kPrivateMarker,
  kCsiDispatch,
  kEscDispatch,
  kIgnoredDone,
  // The byte cannot belong to the sequence: drop the sequence, take the byte afresh.
  kAbort,
};

// One row of a state's table: bytes first..last run `handler`, then the parser is in
// `next` (unless the handler moves it elsewhere). The first matching row wins.
struct Transition {
  uint8_t first, last;
  Handler handler;
  AnsiState next;
};

using S = AnsiState;
using H = Handler;

// Checked before the table of every state but the ground state.
constexpr Transition kAnywhere[] = {
    {kEsc, kEsc, H::kNone, S::kEscape},
    {kCancelByte, kCancelByte, H::kNone, S::kGround},
    {kSubstituteByte, kSubstituteByte, H::kNone, S::kGround},
};

constexpr Transition kGroundTable[] = {
    {kEsc, kEsc, H::kNone, S::kEscape},
    {0x07, 0x0A, H::kExecute, S::kGround},  // BEL, BS, TAB, LF
    {0x0D, 0x0D, H::kExecute, S::kGround},  // CR
    {0x00, 0xFF, H::kPrint, S::kGround},
};

// The introducer rows must stay above the 0x30-0x7E row, which also covers them and would end the
// sequence at "[" or "]".
constexpr Transition kEscapeTable[] = {
    {'[', '[', H::kCsiBegin, S::kCsiParam},
    {']', ']', H::kNone, S::kString},
    {'P', 'P', H::kNone, S::kString},
    {'X', 'X', H::kNone, S::kString},
    {'^', '^', H::kNone, S::kString},
    {'_', '_', H::kNone, S::kString},
    {0x20, 0x2F, H::kNone, S::kEscapeIntermediate},
    {0x30, 0x7E, H::kEscDispatch, S::kGround},
    {0x00, 0xFF, H::kAbort, S::kGround},
};

// Consumes sequences such as ESC ( B, so that the "B" is not printed as text.
constexpr Transition kEscapeIntermediateTable[] = {
    {0x20, 0x2F, H::kNone, S::kEscapeIntermediate},
    {0x30, 0x7E, H::kIgnoredDone, S::kGround},
    {0x00, 0xFF, H::kAbort, S::kGround},
};

// The ";" and "?" rows must come before 0x3A-0x3F, which contains both.
constexpr Transition kCsiParamTable[] = {
    {'0', '9', H::kParamDigit, S::kCsiParam},
    {';', ';', H::kParamSeparator, S::kCsiParam},
    {'?', '?', H::kPrivateMarker, S::kCsiParam},
    {0x3A, 0x3F, H::kNone, S::kCsiIgnore},  // ":" sub-parameters, "<", "=", ">"
    {0x20, 0x2F, H::kNone, S::kCsiIgnore},  // intermediates: no sequence we act on has one
    {0x40, 0x7E, H::kCsiDispatch, S::kGround},
    {0x00, 0xFF, H::kAbort, S::kGround},
};

constexpr Transition kCsiIgnoreTable[] = {
    {0x20, 0x3F, H::kNone, S::kCsiIgnore},
    {0x40, 0x7E, H::kIgnoredDone, S::kGround},
    {0x00, 0xFF, H::kAbort, S::kGround},
};

// Control strings carry no text for the screen; they end at BEL (xterm's habit) or at
// the ESC of the string terminator, so an unterminated one cannot swallow a later
// sequence.
constexpr Transition kStringTable[] = {
    {0x07, 0x07, H::kIgnoredDone, S::kGround},
    {0x00, 0xFF, H::kNone, S::kString},
};

struct StateTable {
  const Transition* rows;
  int count;
};

template <size_t N>
constexpr StateTable TableOf(const Transition (&rows)[N]) {
  return {rows, static_cast<int>(N)};
}

StateTable TableFor(AnsiState state) {
  switch (state) {
    case S::kGround: return TableOf(kGroundTable);
    case S::kEscape: return TableOf(kEscapeTable);
    case S::kEscapeIntermediate: return TableOf(kEscapeIntermediateTable);
    case S::kCsiParam: return TableOf(kCsiParamTable);
    case S::kCsiIgnore: return TableOf(kCsiIgnoreTable);
    case S::kString: return TableOf(kStringTable);
  }
  return TableOf(kGroundTable);
}

const Transition* Find(StateTable table, uint8_t byte) {
  for (int i = 0; i < table.count; ++i) {
    if (byte >= table.rows[i].first && byte <= table.rows[i].last) return &table.rows[i];
  }
  return nullptr;
}

// The ground state skips kAnywhere because its own table handles ESC and prints the other two
// bytes. The dereference of Find relies on the catch-all row that ends each table.
const Transition& Lookup(AnsiState state, uint8_t byte) {
  if (state != S::kGround) {
    if (const Transition* t = Find(TableOf(kAnywhere), byte)) return *t;
  }
  // Every table ends in a row for 0x00-0xFF.
  return *Find(TableFor(state), byte);
}

void SetSimple(AnsiAction& action, AnsiActionKind kind, uint8_t byte) {
  action.kind = kind;
  action.byte = byte;
  // Entries left in params from an earlier action need no clearing: with a count of 0, AnsiParam
  // returns the fallback for any index.
  action.param_count = 0;
}

AnsiActionKind ControlKind(uint8_t byte) {
  switch (byte) {
    case 0x07: return AnsiActionKind::kBell;
    case 0x08: return AnsiActionKind::kBackspace;
    case 0x09: return AnsiActionKind::kTab;
    case 0x0A: return AnsiActionKind::kLineFeed;
    // Carriage return is the one remaining byte the ground table sends to kExecute; a new kExecute
    // row needs its own case here.
    default: return AnsiActionKind::kCarriageReturn;
  }
}

AnsiActionKind CsiKind(const AnsiParser& parser, const AnsiAction& action, uint8_t final_byte) {
  using K = AnsiActionKind;
  if (parser.is_private) {
    // Exactly one parameter is required, so ESC [ ? 7 ; 25 h is ignored as a whole.
    bool only_autowrap = action.param_count == 1 && action.params[0] == 7;
    if (only_autowrap && final_byte == 'h') return K::kAutoWrapOn;
    if (only_autowrap && final_byte == 'l') return K::kAutoWrapOff;
    return K::kIgnored;
  }
  // A missing or empty parameter reads as 0, so mode is never negative and ESC [ J equals ESC [ 0
  // J.
  int mode = AnsiParam(action, 0, 0);
  switch (final_byte) {
    case 'm': return K::kSgr;
    case 'J': return mode == 2 ? K::kClearScreen : (mode <= 1 ? K::kEraseDisplay : K::kIgnored);
    case 'K': return mode <= 2 ? K::kEraseLine : K::kIgnored;
    case 'H':
    case 'f': return K::kCursorPosition;
    case 'A': return K::kCursorUp;
    case 'B': return K::kCursorDown;
    case 'C': return K::kCursorForward;
    case 'D': return K::kCursorBack;
    case 's': return K::kSaveCursor;
    case 'u': return K::kRestoreCursor;
    default: return K::kIgnored;
  }
}

// Opens the first parameter when a digit or ";" is the first thing after ESC [.
void OpenFirstParam(AnsiParser& parser) {
  if (parser.param_count == 0) {
    parser.params[0] = -1;
    parser.param_count = 1;
  }
}

bool Run(Handler handler, AnsiParser& parser, uint8_t byte, AnsiAction& action) {
  switch (handler) {
    case H::kNone:
    case H::kAbort:
      return false;
    case H::kPrint:
      SetSimple(action, AnsiActionKind::kPrint, byte);
      return true;
    case H::kExecute:
      SetSimple(action, ControlKind(byte), byte);
      return true;
    case H::kCsiBegin:
      // Resetting the count is enough, since an entry is set to -1 when it is opened, before any
      // digit reaches it.
      parser.param_count = 0;
      parser.is_private = false;
      return false;
    case H::kParamDigit: {
      OpenFirstParam(parser);
      int& value = parser.params[parser.param_count - 1];
      // The first digit replaces the -1 marker: "12" goes from -1 to 1 to 12. Clamping after each
      // digit keeps the product small, at most 9999 * 10 + 9, so a long run of digits cannot
      // overflow.
      int grown = (value < 0 ? 0 : value) * 10 + (byte - '0');
      value = grown > kAnsiMaxParamValue ? kAnsiMaxParamValue : grown;
      return false;
    }
    case H::kParamSeparator:
      OpenFirstParam(parser);
      // The sixteenth separator would open a seventeenth entry past the buffer. The state set here
      // overrides the table's next state. For ";5" the entries become -1 and 5.
      if (parser.param_count == kAnsiMaxParams) {
        parser.state = S::kCsiIgnore;
      } else {
        parser.params[parser.param_count++] = -1;
      }
      return false;
    case H::kPrivateMarker:
      // "?" counts only once and before any parameter; ESC [ 5 ? h is consumed and ignored.
      if (parser.param_count == 0 && !parser.is_private) {
        parser.is_private = true;
      } else {
        parser.state = S::kCsiIgnore;
      }
      return false;
    case H::kCsiDispatch:
      action.byte = byte;
      action.param_count = parser.param_count;
      for (int i = 0; i < parser.param_count; ++i) action.params[i] = parser.params[i];
      // CsiKind reads the parameters from the action, so they must be copied before this call.
      action.kind = CsiKind(parser, action, byte);
      return true;
    case H::kEscDispatch:
      SetSimple(action,
                byte == '7'   ? AnsiActionKind::kSaveCursor
                : byte == '8' ? AnsiActionKind::kRestoreCursor
                              : AnsiActionKind::kIgnored,
                byte);
      return true;
    case H::kIgnoredDone:
      SetSimple(action, AnsiActionKind::kIgnored, byte);
      return true;
  }
  return false;
}

}  // namespace

int AnsiParam(const AnsiAction& action, int index, int fallback) {
  if (index < 0 || index >= action.param_count || action.params[index] < 0) return fallback;
  return action.params[index];
}

bool AnsiStep(AnsiParser& parser, uint8_t byte, AnsiAction& action) {
  const Transition* t = &Lookup(parser.state, byte);
  // The ground table has no kAbort row, so one retry settles the byte. In ESC [ 3 LF the sequence
  // is lost but the line feed still takes effect.
  if (t->handler == H::kAbort) {
    parser.state = S::kGround;
    t = &Lookup(parser.state, byte);
  }
  // The state must be set before Run, which may replace it with kCsiIgnore.
  parser.state = t->next;
  return Run(t->handler, parser, byte, action);
}

void AnsiFeed(AnsiParser& parser, uint8_t byte, std::vector<AnsiAction>& out) {
  AnsiAction action;
  if (AnsiStep(parser, byte, action)) out.push_back(action);
}
