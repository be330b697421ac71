/*
 * Drives a Telnet filter that parts a client's bytes into keys and option requests, and checks
 * both the keys and the answers. One TelnetState carries everything between calls: the place
 * inside an unfinished command, the state of the options on both sides and the answers waiting.
 * TelnetOffer opens the negotiation and TelnetFilterInput appends answers to the same replies
 * string, which its user empties once they are sent. TelnetEscape serves the other direction.
 */
#include "door/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Filtered {
  std::string keys;
  std::string replies;
};

// The bytes through a fresh filter (after the opening offer when offered), in reads of
// `split` bytes (0: all at once). The offer itself is not among the replies.
Filtered Filter(std::string_view bytes, bool offered, size_t split = 0) {
  TelnetState state;
  if (offered) {
    TelnetOffer(state);
    state.replies.clear();
  }
  Filtered out;
  if (split == 0) split = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += split) {
    TelnetFilterInput(state, bytes.substr(at, split), out.keys);
  }
  out.replies = state.replies;
  return out;
}

TEST(TelnetFilter, KeysAndAnswers) {
  struct Case {
    const char* id;
    bool offered;
    std::string input;
    std::string keys;
    std::string replies;
  };
  // A request is 0xFF, a verb and an option: FB is WILL, FC WONT, FD DO, FE DONT. DO is answered
  // by WILL or WONT, and WILL by DO or DONT, so FF FD 05 refused gives FF FC 05. The s suffix
  // keeps the zero bytes, where a plain C string would end, and literals are split after an escape
  // where the next letter would be read as another hex digit.
  const Case cases[] = {
      {"plain bytes, 8-bit included", false, "ab\x80\xfe\x1b[A"s, "ab\x80\xfe\x1b[A"s, ""s},
      {"IAC IAC is the key 255", false, "a\xff\xff" "b"s, "a\xff" "b"s, ""s},
      {"CR LF, CR NUL, lone LF", false, "1\r\n2\r\0" "3\n4"s, "1\r2\r3\n4"s, ""s},
      {"CR CR LF, CR then a key", false, "\r\r\n\rx"s, "\r\r\rx"s, ""s},
      {"CR then IAC IAC", false, "\r\xff\xff\n"s, "\r\xff\n"s, ""s},
      {"a client's opening, unanswered options refused", false,
       "\xff\xfd\x03\xff\xfd\x01\xff\xfb\x18\xff\xfb\x1f\xff\xfd\x05"s, ""s,
       "\xff\xfb\x03\xff\xfb\x01\xff\xfe\x18\xff\xfe\x1f\xff\xfc\x05"s},
      {"BINARY both ways accepted", false, "\xff\xfd\x00\xff\xfb\x00"s, ""s,
       "\xff\xfb\x00\xff\xfd\x00"s},
      {"WILL SUPPRESS-GO-AHEAD accepted, answered once", false, "\xff\xfb\x03\xff\xfb\x03"s, ""s,
       "\xff\xfd\x03"s},
      {"character mode both ways after the offer", true, "\xff\xfd\x03\xff\xfb\x03\xff\xfd\x01"s,
       ""s, "\xff\xfd\x03"s},
      {"a request for what is on is not answered", false, "\xff\xfd\x01\xff\xfd\x01"s, ""s,
       "\xff\xfb\x01"s},
      {"switched off: answered once", false, "\xff\xfd\x01\xff\xfe\x01\xff\xfe\x01"s, ""s,
       "\xff\xfb\x01\xff\xfc\x01"s},
      {"WONT and DONT for what is off ask nothing", false, "\xff\xfc\x18\xff\xfe\x18k"s, "k"s, ""s},
      {"answers to the offer are not answered", true,
       "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s, ""s, ""s},
      {"the offer refused", true, "\xff\xfe\x01\xff\xfc\x00\xff\xfd\x01"s, ""s, "\xff\xfb\x01"s},
      {"subnegotiation skipped, 255 inside it too", false,
       "a\xff\xfa\x18\x00xterm\xff\xff\xff\xf0" "b"s, "ab"s, ""s},
      {"a subnegotiation never closed ends at the next command", false,
       "\xff\xfa\x1f\x00\x50\xff\xfb\x01k"s, "k"s, "\xff\xfe\x01"s},
      {"NOP, GA, AYT, IP dropped", false, "\xff\xf1" "a\xff\xf9\xff\xf6\xff\xf4" "b"s, "ab"s, ""s},
  };
  for (const Case& c : cases) {
    // Small reads cut commands, CR LF pairs and doubled 255s in the middle: with reads of 1, FF FD
    // 01 comes in three calls. The result must not depend on where the cuts fall.
    for (size_t split : {0, 1, 2, 3}) {
      Filtered out = Filter(c.input, c.offered, split);
      EXPECT_EQ(out.keys, c.keys) << c.id << ", reads of " << split;
      EXPECT_EQ(out.replies, c.replies) << c.id << ", reads of " << split;
    }
  }
}

TEST(TelnetFilter, OfferIsMadeOnceAndSkipsWhatIsAgreed) {
  TelnetState state;
  std::string keys;
  TelnetFilterInput(state, "\xff\xfd\x01", keys);  // the client asked for ECHO first
  ASSERT_EQ(state.replies, "\xff\xfb\x01");
  state.replies.clear();
  TelnetOffer(state);
  // The full offer also holds WILL ECHO, left out here because the client's request has settled
  // it; what remains is WILL for options 3 and 0 and DO for 0. Confirming again what is agreed
  // could set two ends answering each other without end.
  EXPECT_EQ(state.replies, "\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
  state.replies.clear();
  TelnetOffer(state);
  EXPECT_EQ(state.replies, "");
}

// A single 255 in the output would be read by the client as the start of a command, and the bytes
// after it would be lost from the text.
TEST(TelnetEscape, EveryByte255IsDoubled) {
  EXPECT_EQ(TelnetEscape("Sir\xff" "Bob\xff\xff"), "Sir\xff\xff" "Bob\xff\xff\xff\xff");
  EXPECT_EQ(TelnetEscape("\x1b[!"), "\x1b[!");
  EXPECT_EQ(TelnetEscape(""), "");
}

// A client that requests and never reads: the answers waiting stop at the bound, and a
// request that finds no room is dropped whole, so it changes no option either.
TEST(TelnetFilter, AnswersWaitingAreBoundedAndARequestWithoutRoomChangesNothing) {
  TelnetState state;
  std::string keys;
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xff\xfd\x18"s;  // each answered WONT
  TelnetFilterInput(state, flood + "k", keys);
  EXPECT_EQ(keys, "k");
  EXPECT_LE(state.replies.size(), kTelnetRepliesMax);
  // An answer is three bytes and goes in whole or not at all, so the filling stops fewer than
  // three bytes short of the bound.
  EXPECT_GT(state.replies.size(), kTelnetRepliesMax - 3);
  std::string full = state.replies;
  TelnetFilterInput(state, "\xff\xfd\x01\xff\xfb\x00"s, keys);  // would turn ECHO, BINARY on
  EXPECT_EQ(state.replies, full) << "dropped unanswered";
  // Had the option been switched on while its answer was dropped, the client would never learn of
  // it, and a repeated request would go unanswered as already agreed. Left off, the same request
  // succeeds below once there is room.
  EXPECT_EQ(state.ours[telnet::kEcho], TelnetSide::kOff);
  EXPECT_EQ(state.theirs[telnet::kBinary], TelnetSide::kOff);

  state.replies.clear();  // sent: there is room again
  TelnetFilterInput(state, "\xff\xfd\x01"s, keys);
  EXPECT_EQ(state.replies, "\xff\xfb\x01");
  EXPECT_EQ(state.ours[telnet::kEcho], TelnetSide::kOn);
}

TEST(TelnetFilter, OnceAnsweringStopsRequestsAreDroppedAndKeysStillCome) {
  TelnetState state;
  state.answering = false;
  std::string keys;
  // The requests still have to be parsed when they are not answered, or their verb and option
  // bytes would turn up among the keys.
  TelnetFilterInput(state, "\xff\xfd\x01" "a\xff\xfd\x18\xff\xfb\x00" "b\xff\xff"s, keys);
  EXPECT_EQ(keys, "ab\xff");
  EXPECT_EQ(state.replies, "");
  EXPECT_EQ(state.ours[telnet::kEcho], TelnetSide::kOff);
  EXPECT_EQ(state.theirs[telnet::kBinary], TelnetSide::kOff);
}

}  // namespace
