// A descriptor this process owns: closed exactly once, by whoever holds it last.
//
// Ownership moves with the object and is never shared: OwnedFd is movable, not
// copyable, so a descriptor opened on an error path is closed by leaving the scope, and
// one handed on (to the console, to another process) is released by the move. A
// descriptor the process was given and must leave open (standard input and output, the
// BBS's link) is never wrapped in one.
#pragma once

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes over fd; -1 (what a failed open returns) holds nothing.
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  // The descriptor, still owned here; -1 for none.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it now.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held (errno as it was, so an error path can still report its own
  // cause) and takes over fd.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};
