/*
 * Picks a link's transport: telnet, or a pass-through that keeps nothing between calls.
 */
#include "door/transport.h"

#include "door/telnet.h"

namespace {

class RawTransport final : public Transport {
 public:
  std::string_view Name() const override { return "raw"; }
  // Returned uncopied, so the view lasts only as long as the caller's buffer.
  std::string_view FilterInput(std::string_view bytes) override { return bytes; }
  void EncodeOutput(std::string_view bytes, std::string& wire) override {
    wire.append(bytes);
  }
  std::string_view Outgoing() const override { return {}; }
  void Sent(size_t) override {}
  void BeginEnd() override {}
};

}  // namespace

std::unique_ptr<Transport> MakeRawTransport() { return std::make_unique<RawTransport>(); }

std::unique_ptr<Transport> ChooseTransport(std::optional<bool> telnet, bool tcp_socket) {
  // A setting wins over the socket: false on TCP still gives raw.
  if (telnet.value_or(tcp_socket)) return MakeTelnetTransport();
  return MakeRawTransport();
}
