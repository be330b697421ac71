#include "door/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/telnet.h"

namespace {

using namespace std::string_literals;

using MakeFn = std::unique_ptr<Transport> (*)();

const std::string kTelnetOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

// What the transport has waiting to send, taken as the link takes it.
std::string TakeOutgoing(Transport& t) {
  std::string out(t.Outgoing());
  t.Sent(out.size());
  return out;
}

struct Exchange {
  std::string keys;
  std::string answers;
};

// The bytes through the transport's filter in reads of `split` bytes (0: all at once),
// after what it sends first has been taken.
Exchange Filter(MakeFn make, std::string_view bytes, size_t split) {
  std::unique_ptr<Transport> t = make();
  TakeOutgoing(*t);
  Exchange out;
  if (split == 0) split = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += split) {
    out.keys += t->FilterInput(bytes.substr(at, split));
  }
  out.answers = TakeOutgoing(*t);
  return out;
}

TEST(Transport, WhatEachSendsFirst) {
  struct Case {
    const char* name;
    MakeFn make;
    std::string first;
  };
  const Case cases[] = {
      {"raw", MakeRawTransport, ""s},
      {"telnet", MakeTelnetTransport, kTelnetOffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Transport> t = c.make();
    EXPECT_EQ(t->Name(), c.name);
    EXPECT_EQ(t->Outgoing(), c.first);
    t->Sent(t->Outgoing().size());
    EXPECT_EQ(t->Outgoing(), "") << "sent once";
  }
}

TEST(Transport, BytesInGiveKeysAndAnswers) {
  struct Case {
    const char* name;
    MakeFn make;
    std::string in;
    std::string keys;
    std::string answers;
  };
  const Case cases[] = {
      {"raw: every byte a key", MakeRawTransport, "a\xff\xfd\x18\r\n\0\x1b[A"s,
       "a\xff\xfd\x18\r\n\0\x1b[A"s, ""s},
      {"telnet: a request answered, CR LF one CR", MakeTelnetTransport, "a\xff\xfd\x18\r\nb"s,
       "a\rb"s, "\xff\xfc\x18"s},
      {"telnet: IAC IAC is 255, a subnegotiation skipped", MakeTelnetTransport,
       "\xff\xff\xff\xfa\x18\x00xterm\xff\xf0z"s, "\xffz"s, ""s},
      {"telnet: answers to its offer are not answered", MakeTelnetTransport,
       "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x00k"s, "k"s, ""s},
  };
  for (const Case& c : cases) {
    for (size_t split : {0, 1, 2}) {
      Exchange out = Filter(c.make, c.in, split);
      EXPECT_EQ(out.keys, c.keys) << c.name << ", reads of " << split;
      EXPECT_EQ(out.answers, c.answers) << c.name << ", reads of " << split;
    }
  }
}

TEST(Transport, BytesOutAreEncoded) {
  struct Case {
    const char* name;
    MakeFn make;
    std::string out;
    std::string wire;
  };
  const Case cases[] = {
      {"raw: as written", MakeRawTransport, "Sir \xff\r\n\x1b[2J"s, "Sir \xff\r\n\x1b[2J"s},
      {"telnet: every 255 doubled", MakeTelnetTransport, "Sir \xff\xff" "Bob\xff"s,
       "Sir \xff\xff\xff\xff" "Bob\xff\xff"s},
      {"telnet: nothing else touched", MakeTelnetTransport, "\x1b[!\r\n\0"s, "\x1b[!\r\n\0"s},
      {"telnet: nothing", MakeTelnetTransport, ""s, ""s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Transport> t = c.make();
    std::string wire = "before:";
    t->EncodeOutput(c.out, wire);
    EXPECT_EQ(wire, "before:" + c.wire) << "appended to what is there";
    EXPECT_EQ(t->Outgoing(), c.make == MakeRawTransport ? "" : kTelnetOffer)
        << "encoding sends nothing of its own";
  }
}

// The raw link's keys are the bytes read themselves: the hot read path copies nothing
// on their way to the input.
TEST(Transport, RawFilterHandsTheBytesBackUncopied) {
  std::unique_ptr<Transport> t = MakeRawTransport();
  std::string read = "keys";
  std::string_view keys = t->FilterInput(read);
  EXPECT_EQ(keys.data(), read.data());
  EXPECT_EQ(keys.size(), read.size());
}

// Once the end begins nothing more is answered, what waits is dropped, and the rest of
// a command already half sent is kept so the client's parser is not left mid-command.
TEST(Transport, OnceTheEndBeginsNothingMoreIsAnswered) {
  std::unique_ptr<Transport> t = MakeTelnetTransport();
  t->Sent(4);  // the first command and a byte of the second have gone
  t->BeginEnd();
  EXPECT_EQ(t->Outgoing(), "\xfb\x03"s);
  t->Sent(2);
  EXPECT_EQ(t->FilterInput("\xff\xfd\x18k"s), "k");
  EXPECT_EQ(t->Outgoing(), "") << "requests go unanswered";

  std::unique_ptr<Transport> raw = MakeRawTransport();
  raw->BeginEnd();
  EXPECT_EQ(raw->FilterInput("k"), "k");
  EXPECT_EQ(raw->Outgoing(), "");
}

TEST(Transport, ChosenAsTheSettingsSay) {
  struct Case {
    std::optional<bool> telnet;
    bool tcp;
    std::string_view name;
  };
  const Case cases[] = {
      {std::nullopt, false, "raw"}, {std::nullopt, true, "telnet"}, {true, false, "telnet"},
      {true, true, "telnet"},       {false, true, "raw"},           {false, false, "raw"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTransport(c.telnet, c.tcp)->Name(), c.name)
        << "setting " << (c.telnet ? (*c.telnet ? "ON" : "OFF") : "unset") << ", tcp " << c.tcp;
  }
}

}  // namespace
