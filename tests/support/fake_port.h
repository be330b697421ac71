// One side of a run as a test scripts it: a byte port without a descriptor
// (door/byte_port.h), for the caller's line or the sysop's terminal.
//
// What the side types waits in the port until the run reads it. Every write the run
// makes is recorded apart, as far as the port took it; the side reads what was written
// (Read), and until it does the port takes at most `window` bytes more, so a side that
// stops reading stalls the run's writes as a full socket would. The side can end its
// input (the run reads the end of file), refuse output (writes fail with EPIPE), or hang
// up, which is both and is reported as a hang-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/byte_port.h"

class FakePort final : public BytePort {
 public:
  void Type(std::string_view bytes) { typed_ += bytes; }
  void EndInput() { input_ended_ = true; }
  void RefuseOutput() { output_refused_ = true; }
  void HangUp() { input_ended_ = output_refused_ = true; }
  // The side reads at most `most` of what was written to it (all of it by default); the
  // port has room again for what was read.
  std::string Read(size_t most = std::string::npos);
  // The writes the run made since the last call, each as the port took it.
  std::vector<std::string> TakeWrites();

  // Bytes the port takes beyond what the side has read.
  size_t window = std::string::npos;

  ssize_t ReadNow(char* into, size_t size) override;
  ssize_t WriteNow(const char* bytes, size_t size) override;
  short Ready(short events) const override;
  int fd() const override { return -1; }

 private:
  size_t Room() const;

  std::string typed_;
  std::string unread_;  // written by the run, not yet read by the side
  std::vector<std::string> writes_;
  bool input_ended_ = false;
  bool output_refused_ = false;
};
