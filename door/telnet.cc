#include "door/telnet.h"

namespace {

using namespace telnet;

bool WeDo(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
// Character mode wants go-ahead suppressed both ways, so a client's own WILL
// SUPPRESS-GO-AHEAD is welcome too.
bool TheyMay(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

void Reply(TelnetState& state, uint8_t verb, uint8_t option) {
  state.replies += static_cast<char>(kIac);
  state.replies += static_cast<char>(verb);
  state.replies += static_cast<char>(option);
}

// One side of one option hears "on" (WILL, DO) or "off" (WONT, DONT). `on_verb` and
// `off_verb` are our words for that side: WILL/WONT for ours, DO/DONT for theirs.
void Negotiate(TelnetState& state, TelnetSide& side, bool on, bool acceptable,
               uint8_t on_verb, uint8_t off_verb, uint8_t option) {
  if (on) {
    if (side == TelnetSide::kAsked) {
      side = TelnetSide::kOn;  // the answer to our offer
    } else if (side == TelnetSide::kOff && acceptable) {
      side = TelnetSide::kOn;
      Reply(state, on_verb, option);
    } else if (side == TelnetSide::kOff) {
      Reply(state, off_verb, option);
    }
  } else {
    if (side == TelnetSide::kOn) Reply(state, off_verb, option);
    side = TelnetSide::kOff;  // an offer of ours refused, or a side switched off
  }
}

void Negotiation(TelnetState& state, uint8_t verb, uint8_t option) {
  // Every request may want an answer of three bytes; one that would find no room, or
  // comes after the run stopped answering, is not taken in at all.
  if (!state.answering || state.replies.size() + 3 > kTelnetRepliesMax) return;
  if (verb == kDo || verb == kDont) {
    Negotiate(state, state.ours[option], verb == kDo, WeDo(option), kWill, kWont, option);
  } else {
    Negotiate(state, state.theirs[option], verb == kWill, TheyMay(option), kDo, kDont, option);
  }
}

// The byte after an IAC.
void Command(TelnetState& state, uint8_t b, std::string& keys) {
  if (b == kIac) {
    keys += static_cast<char>(b);
    state.parse = TelnetParse::kData;
  } else if (b >= kWill && b <= kDont) {
    state.verb = b;
    state.parse = TelnetParse::kOption;
  } else if (b == kSb) {
    state.parse = TelnetParse::kSub;
  } else {
    state.parse = TelnetParse::kData;  // NOP, GA, AYT, IP and the like ask nothing of us
  }
}

}  // namespace

void TelnetOffer(TelnetState& state) {
  for (uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    if (state.ours[option] != TelnetSide::kOff) continue;
    state.ours[option] = TelnetSide::kAsked;
    Reply(state, kWill, option);
  }
  if (state.theirs[kBinary] == TelnetSide::kOff) {
    state.theirs[kBinary] = TelnetSide::kAsked;
    Reply(state, kDo, kBinary);
  }
}

void TelnetFilterInput(TelnetState& state, std::string_view bytes, std::string& keys) {
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    switch (state.parse) {
      case TelnetParse::kAfterCr:
        state.parse = TelnetParse::kData;
        if (b == '\n' || b == 0) break;
        [[fallthrough]];
      case TelnetParse::kData:
        if (b == kIac) {
          state.parse = TelnetParse::kCommand;
        } else {
          keys += c;
          if (b == '\r') state.parse = TelnetParse::kAfterCr;
        }
        break;
      case TelnetParse::kCommand:
        Command(state, b, keys);
        break;
      case TelnetParse::kOption:
        Negotiation(state, state.verb, b);
        state.parse = TelnetParse::kData;
        break;
      case TelnetParse::kSub:
        if (b == kIac) state.parse = TelnetParse::kSubCommand;
        break;
      case TelnetParse::kSubCommand:
        if (b == kSe) {
          state.parse = TelnetParse::kData;
        } else if (b == kIac) {
          state.parse = TelnetParse::kSub;  // a doubled 255 inside the subnegotiation
        } else {
          // A subnegotiation never closed: the command that follows ends it, so a
          // client that forgot its IAC SE does not lose every key after it.
          Command(state, b, keys);
        }
        break;
    }
  }
}

std::string TelnetEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  TelnetEscapeOnto(bytes, out);
  return out;
}

void TelnetEscapeOnto(std::string_view bytes, std::string& wire) {
  // Runs without a 255 go across whole: the output path carries every screen.
  for (;;) {
    size_t at = bytes.find(static_cast<char>(kIac));
    if (at == std::string_view::npos) {
      wire.append(bytes);
      return;
    }
    wire.append(bytes.substr(0, at + 1));
    wire += static_cast<char>(kIac);
    bytes.remove_prefix(at + 1);
  }
}

namespace {

class TelnetTransport final : public Transport {
 public:
  TelnetTransport() { TelnetOffer(state_); }

  std::string_view Name() const override { return "telnet"; }

  std::string_view FilterInput(std::string_view bytes) override {
    keys_.clear();
    TelnetFilterInput(state_, bytes, keys_);
    return keys_;
  }

  void EncodeOutput(std::string_view bytes, std::string& wire) override {
    TelnetEscapeOnto(bytes, wire);
  }

  std::string_view Outgoing() const override { return state_.replies; }

  void Sent(size_t n) override { state_.replies.erase(0, n); }

  // Answers are whole three-byte commands, so what is left of a half-sent one is the
  // first replies.size() % 3 bytes.
  void BeginEnd() override {
    state_.answering = false;
    state_.replies.resize(state_.replies.size() % 3);
  }

 private:
  TelnetState state_;
  std::string keys_;  // the keys of the last read, kept so a read allocates nothing
};

}  // namespace

std::unique_ptr<Transport> MakeTelnetTransport() { return std::make_unique<TelnetTransport>(); }
