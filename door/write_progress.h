// Whether a caller whose output waits unsent is stalled, judged by progress.
//
// A caller is stalled when output has waited unsent through the whole of the last
// window (60 s in a run) and the link took fewer than kStallMinBytes of it in that
// time. Any progress at all is not enough: a caller whose terminal never reads, but
// whose kernel lets a few hundred bytes through about once a minute, would otherwise
// hold the node for ever. A 300 bit/s caller takes about 1,800 bytes a minute and is
// served.
//
// What was taken is kept in a few dozen buckets of the window, so that a caller taking
// a byte at a time costs no more than one taking a screen at once.
#pragma once

#include <cstdint>
#include <deque>

constexpr int64_t kStallMinBytes = 1024;

class WriteProgress {
 public:
  // Output began to wait at began_ms.
  WriteProgress(int64_t window_ms, int64_t began_ms);

  // The link took bytes at now_ms.
  void Took(int64_t now_ms, int64_t bytes);

  // Milliseconds until the caller is stalled if it takes nothing more; 0 or less: it is
  // stalled now.
  int64_t MsUntilStalled(int64_t now_ms);

 private:
  struct Bucket {
    int64_t first_ms, last_ms, bytes;
  };
  int64_t window_ms_, bucket_ms_, began_ms_;
  int64_t total_ = 0;  // taken within the window
  std::deque<Bucket> buckets_;
};
