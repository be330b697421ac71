// The telnet protocol on a caller's link that carries it: a TCP socket handed over
// inetd-style, or any link the node configuration names a telnet link.
//
// Input: TelnetFilterInput turns the bytes as read into the keys they hold. Every
// command (IAC and what follows it) is taken off; a subnegotiation is skipped up to its
// IAC SE byte by byte, never buffered. IAC IAC is the key 255. CR LF and CR NUL are one
// CR: the CR goes up at once, and an LF or NUL that comes next, in this read or the next,
// is dropped; a lone LF stays LF. The filter is a state machine over single bytes, so a
// command split anywhere across reads (even one byte a read) gives the same keys.
//
// Options: we do ECHO and SUPPRESS-GO-AHEAD, and BINARY both ways, so a client goes to
// character mode, leaves the echo to us (we echo nothing) and passes 8-bit CP437. A
// client may suppress go-ahead on its side too (its WILL SUPPRESS-GO-AHEAD is answered
// DO), as character mode has it both ways; we never ask for that ourselves.
// Everything else is refused: DO x is answered WONT x, WILL x is answered DONT x. Each
// side of each option is off, on, or asked (our offer waits for its answer), as in the
// Q method of RFC 1143 without its queue: we never change our mind, so a request is
// answered only when it changes that side's state (or is refused), an answer to our own
// offer is not answered again, and two peers can never loop.
//
// Answers wait in `replies` until the link can send them, ahead of any output. They are
// bounded: a client that sends requests and never reads what comes back would otherwise
// make them grow without end. A request whose answer finds no room, or that comes once
// the run has stopped answering (its end has begun), is dropped whole: unanswered, and
// no side's state changes, so the two ends still agree on every option.
//
// Output: TelnetEscape gives the caller's bytes with every 255 doubled (IAC IAC), so that
// a CP437 byte 255 in a player's name is shown rather than read as a command.
//
// MakeTelnetTransport wraps all this as the link's transport (door/transport.h): the
// offer is what it sends first, the answers wait behind it, and the end of the run
// stops the answering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/transport.h"

// The most answers that wait unsent.
constexpr size_t kTelnetRepliesMax = 256;

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

enum class TelnetParse : uint8_t {
  kData,
  kAfterCr,        // a CR went up; an LF or NUL next is its second half
  kCommand,        // IAC seen
  kOption,         // IAC and a negotiation verb seen; `verb` holds it
  kSub,            // inside a subnegotiation
  kSubCommand,     // IAC inside a subnegotiation
};

enum class TelnetSide : uint8_t { kOff, kOn, kAsked };

struct TelnetState {
  TelnetParse parse = TelnetParse::kData;
  uint8_t verb = 0;
  std::array<TelnetSide, 256> ours{};    // what we do (WILL / WONT)
  std::array<TelnetSide, 256> theirs{};  // what the client does (DO / DONT)
  std::string replies;                   // waiting to be sent, ahead of any output
  bool answering = true;                 // off once the run's end has begun
};

// The opening offer joins `replies`: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY and
// DO BINARY, each side only while it is off.
void TelnetOffer(TelnetState& state);

// Appends the keys held in bytes to keys; answers join state.replies.
void TelnetFilterInput(TelnetState& state, std::string_view bytes, std::string& keys);

// What goes on the wire for the caller's bytes: every 255 doubled.
std::string TelnetEscape(std::string_view bytes);
// The same, appended to wire.
void TelnetEscapeOnto(std::string_view bytes, std::string& wire);

// A telnet link's transport, its opening offer already waiting to be sent.
std::unique_ptr<Transport> MakeTelnetTransport();
