#include "door/write_progress.h"

#include <algorithm>

WriteProgress::WriteProgress(int64_t window_ms, int64_t began_ms)
    : window_ms_(window_ms), bucket_ms_(std::max<int64_t>(window_ms / 64, 1)), began_ms_(began_ms) {}

void WriteProgress::Took(int64_t now_ms, int64_t bytes) {
  if (buckets_.empty() || now_ms - buckets_.back().first_ms >= bucket_ms_) {
    buckets_.push_back(Bucket{now_ms, now_ms, 0});
  }
  buckets_.back().last_ms = now_ms;
  buckets_.back().bytes += bytes;
  total_ += bytes;
}

int64_t WriteProgress::MsUntilStalled(int64_t now_ms) {
  // A bucket counts until its last byte is a whole window old.
  while (!buckets_.empty() && buckets_.front().last_ms + window_ms_ <= now_ms) {
    total_ -= buckets_.front().bytes;
    buckets_.pop_front();
  }
  // Stalled once the output has waited a whole window and what was taken within the
  // window has fallen below the floor, the oldest buckets going first.
  int64_t at = began_ms_ + window_ms_;
  int64_t still = total_;
  for (const Bucket& bucket : buckets_) {
    if (still < kStallMinBytes) break;
    still -= bucket.bytes;
    at = std::max(at, bucket.last_ms + window_ms_);
  }
  return at - now_ms;
}
