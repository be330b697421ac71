// A byte port: one side of the run (the caller's line, the sysop's terminal) as the run
// reads and writes it, never waiting.
//
// The descriptor port is the only one a program uses: each call is the one system call
// it names, on a descriptor it borrows. A port without a descriptor (a test's scripted
// side) answers the same calls from what it holds; the run's one wait asks it what is
// ready instead of polling it (door/event_loop.h). What only a descriptor has (terminal
// modes, TCP options, DCD, the kernel's output queue) stays with the descriptor's owner;
// a port without one simply has none of it, as a socket has no terminal modes.
//
// Reads and writes answer as read(2) and write(2) on a non-blocking descriptor: > 0 the
// bytes moved; a read's 0 is the end of input; -1 with errno set, EAGAIN when nothing
// can move now (nothing came, no room), EINTR to try again, anything else a failure
// (EPIPE, EIO, ECONNRESET, ...).
#pragma once

#include <sys/types.h>

#include <cstddef>

class BytePort {
 public:
  virtual ~BytePort() = default;

  // At most `size` bytes of what has come, into `into`, without waiting.
  virtual ssize_t ReadNow(char* into, size_t size) = 0;
  // As much of `bytes` as the other side takes now, without waiting.
  virtual ssize_t WriteNow(const char* bytes, size_t size) = 0;
  // What a look for `events` (kLoopReadable, kLoopWritable) would report now, with
  // kLoopHangup and kLoopError whatever was asked, as poll(2) reports them; 0: nothing.
  virtual short Ready(short events) const = 0;
  // The descriptor a wait registers for this port; -1 for a port that has none.
  virtual int fd() const = 0;
};

// A descriptor as a port. It owns nothing: whoever opened the descriptor closes it.
class FdPort final : public BytePort {
 public:
  explicit FdPort(int fd = -1) : fd_(fd) {}

  ssize_t ReadNow(char* into, size_t size) override;
  ssize_t WriteNow(const char* bytes, size_t size) override;
  // A poll of the descriptor that does not wait; like every look of the run's, it lets
  // the pending ending signals in (door/supervisor.h).
  short Ready(short events) const override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};
