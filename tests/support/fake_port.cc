/*
 * Keeps the two directions of a scripted byte port in strings. ReadNow takes from typed_, while
 * WriteNow appends to unread_ for the side to read and to writes_ for the record. Room, worked out
 * from unread_, limits both WriteNow and Ready, so a write stalls until Read drains some of it.
 */
#include "tests/support/fake_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "door/event_loop.h"

std::string FakePort::Read(size_t most) {
  std::string read = unread_.substr(0, most);
  unread_.erase(0, read.size());
  return read;
}

std::vector<std::string> FakePort::TakeWrites() { return std::exchange(writes_, {}); }

size_t FakePort::Room() const {
  // With a window of 10 and 4 bytes unread, 6 more fit. The min keeps the subtraction from
  // wrapping when a test shrinks window below what is already unread.
  return window == std::string::npos ? std::string::npos : window - std::min(window, unread_.size());
}

ssize_t FakePort::ReadNow(char* into, size_t size) {
  if (typed_.empty()) {
    // Typed bytes are handed out before the end of file shows.
    if (input_ended_) return 0;
    errno = EAGAIN;
    return -1;
  }
  size_t n = std::min(size, typed_.size());
  std::memcpy(into, typed_.data(), n);
  typed_.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t FakePort::WriteNow(const char* bytes, size_t size) {
  if (output_refused_) {
    errno = EPIPE;
    return -1;
  }
  size_t n = std::min(size, Room());
  if (n == 0) {
    errno = EAGAIN;
    return -1;
  }
  unread_.append(bytes, n);
  writes_.emplace_back(bytes, n);
  return static_cast<ssize_t>(n);
}

short FakePort::Ready(short events) const {
  short ready = 0;
  if ((events & kLoopReadable) && (!typed_.empty() || input_ended_)) ready |= kLoopReadable;
  // A write that would fail is ready too: it does not wait.
  if ((events & kLoopWritable) && (output_refused_ || Room() > 0)) ready |= kLoopWritable;
  if (input_ended_ && output_refused_) ready |= kLoopHangup;
  return ready;
}
