// Any bytes into the RIP answer filter, arriving in pieces at times the input picks: the
// keys must be the bytes as they came with at most one run taken out, and that run one
// answer ("RIPSCRIP" and up to six digits), taken exactly when the filter says it
// answered; once nothing is held, nothing is due.
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/rip_reply.h"

namespace {

bool IsAnswer(std::string_view run) {
  if (run.size() < 8 || run.size() > 14 || run.substr(0, 8) != "RIPSCRIP") return false;
  for (char c : run.substr(8)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// keys is bytes with one answer taken out somewhere.
bool OneAnswerTakenOut(std::string_view bytes, std::string_view keys) {
  size_t taken = bytes.size() - keys.size();
  for (size_t at = 0; at <= keys.size(); ++at) {
    if (at > 0 && bytes[at - 1] != keys[at - 1]) return false;
    if (IsAnswer(bytes.substr(at, taken)) && bytes.substr(at + taken) == keys.substr(at)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  uint32_t seed = data[0] | 1u;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  RipReplyFilter filter;
  int64_t now = 1000;
  RipWatch(filter, now);
  std::string keys;
  size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 5;
    int64_t gap = (seed >> 8) % 320;  // across kRipGapMs, past the window in time
    int64_t arrive = now + gap;
    for (int64_t due = RipWaitMs(filter, now); due >= 0 && now + due <= arrive;
         due = RipWaitMs(filter, now)) {
      now += due;
      RipTend(filter, now, keys);
    }
    now = arrive;
    RipFilterInput(filter, bytes.substr(at, n), now, keys);
    at += n;
  }
  for (int looks = 0; RipWaitMs(filter, now) >= 0; ++looks) {
    if (looks > 100) std::abort();  // a hold that never ends
    now += RipWaitMs(filter, now);
    RipTend(filter, now, keys);
  }
  if (!filter.held.empty()) std::abort();
  if (filter.answered) {
    if (!OneAnswerTakenOut(bytes, keys)) std::abort();
  } else if (keys != bytes) {
    std::abort();
  }
  return 0;
}
