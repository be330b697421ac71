// What a caller's transport adds to the bytes on the link and takes off them, so that
// nothing above the link ever sees it: the raw link adds nothing; telnet
// (door/telnet.h) takes its commands off the input, answers them, doubles the
// byte 255 on output and opens with its offer. The link (door/link.h) holds one
// transport and treats every kind alike; a new kind is a new file beside telnet.cc and
// one more case in ChooseTransport.
//
// The transport never writes: what it has to send of its own (its opening, then its
// answers) waits in Outgoing() until the link sends it, ahead of all other output, and
// the link says how much went. A transport bounds what it keeps waiting there, so a
// client that requests and never reads cannot make it grow.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Transport {
 public:
  virtual ~Transport() = default;

  // Its name, for tests and diagnostics ("raw", "telnet").
  virtual std::string_view Name() const = 0;

  // Filter what came in: the keys held in bytes as read, split anywhere across reads.
  // The view is of bytes itself or of the transport's own buffer, good until the next
  // call. Answers the bytes call for join Outgoing().
  virtual std::string_view FilterInput(std::string_view bytes) = 0;

  // Encode what goes out: the caller's bytes, as the transport carries them, appended
  // to wire, in the order they are queued (a transport may keep state across calls).
  virtual void EncodeOutput(std::string_view bytes, std::string& wire) = 0;

  // What to send first: the transport's own bytes waiting to go ahead of any output.
  virtual std::string_view Outgoing() const = 0;
  // The first n bytes of Outgoing() have been sent.
  virtual void Sent(size_t n) = 0;

  // The run's end has begun: nothing more is answered, and what waits is dropped but
  // for the rest of what is already half sent.
  virtual void BeginEnd() = 0;
};

// The raw link: every byte as it comes and goes, nothing of its own to send.
std::unique_ptr<Transport> MakeRawTransport();

// TELNET ON or OFF as the settings say; unset, telnet on a TCP stream socket only.
std::unique_ptr<Transport> ChooseTransport(std::optional<bool> telnet, bool tcp_socket);
