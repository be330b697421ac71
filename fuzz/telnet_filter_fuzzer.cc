// Any bytes into the telnet filter, whole and in reads of sizes the input picks: the keys
// and answers must not depend on the reads, every answer must be one whole negotiation,
// the answers waiting stay within their bound,
// and the bytes, sent the way the link sends them, must come back as they were (with CR
// LF and CR NUL as CR): no command byte ever passes up as a key. The link's telnet
// transport must give the same keys, answers and wire as the filter it wraps.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "door/telnet.h"

namespace {

struct Result {
  std::string keys, replies;
};

// The next read's size: all that is left, or 1 to 7 bytes as the seed picks.
size_t NextRead(size_t left, uint32_t& seed) {
  if (seed == 0) return left;
  seed = seed * 1103515245u + 12345u;
  return std::min<size_t>(left, 1 + (seed >> 16) % 7);
}

Result Filter(std::string_view bytes, bool offered, uint32_t seed) {
  TelnetState state;
  if (offered) TelnetOffer(state);
  Result r;
  while (!bytes.empty()) {
    size_t n = NextRead(bytes.size(), seed);
    TelnetFilterInput(state, bytes.substr(0, n), r.keys);
    bytes.remove_prefix(n);
  }
  r.replies = state.replies;
  return r;
}

// The same through the link's transport, which opens with the offer.
Result FilterThroughTransport(std::string_view bytes, uint32_t seed) {
  std::unique_ptr<Transport> transport = MakeTelnetTransport();
  Result r;
  while (!bytes.empty()) {
    size_t n = NextRead(bytes.size(), seed);
    r.keys += transport->FilterInput(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  r.replies = transport->Outgoing();
  return r;
}

std::string OneCr(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (bytes[i] == '\r' && i + 1 < bytes.size() && (bytes[i + 1] == '\n' || bytes[i + 1] == 0)) ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool offered = data[0] & 1;
  uint32_t seed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  Result whole = Filter(bytes, offered, 0);
  Result split = Filter(bytes, offered, seed | 1);
  if (whole.keys != split.keys || whole.replies != split.replies) std::abort();
  if (whole.keys.size() > bytes.size() || whole.replies.size() % 3 != 0) std::abort();
  if (whole.replies.size() > kTelnetRepliesMax) std::abort();
  for (size_t i = 0; i < whole.replies.size(); i += 3) {
    uint8_t iac = static_cast<uint8_t>(whole.replies[i]);
    uint8_t verb = static_cast<uint8_t>(whole.replies[i + 1]);
    if (iac != telnet::kIac || verb < telnet::kWill || verb > telnet::kDont) std::abort();
  }

  Result through = FilterThroughTransport(bytes, seed | 1);
  Result offered_whole = offered ? whole : Filter(bytes, true, 0);
  if (through.keys != offered_whole.keys || through.replies != offered_whole.replies) {
    std::abort();
  }
  // What the link queues, in pieces as the module writes them, and TelnetEscape.
  std::string queued;
  std::unique_ptr<Transport> sender = MakeTelnetTransport();
  for (std::string_view rest = bytes; !rest.empty();) {
    size_t n = NextRead(rest.size(), seed);
    sender->EncodeOutput(rest.substr(0, n), queued);
    rest.remove_prefix(n);
  }
  for (const std::string& wire : {TelnetEscape(bytes), queued}) {
    TelnetState receiver;
    std::string keys;
    TelnetFilterInput(receiver, wire, keys);
    if (keys != OneCr(bytes) || !receiver.replies.empty()) std::abort();
  }
  return 0;
}
