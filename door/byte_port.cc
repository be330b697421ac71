/*
 * Forwards reads, writes and readiness looks to a borrowed descriptor.
 */
#include "door/byte_port.h"

#include <unistd.h>

#include "door/event_loop.h"

// Sets no O_NONBLOCK itself: on a blocking descriptor this call would wait.
ssize_t FdPort::ReadNow(char* into, size_t size) { return ::read(fd_, into, size); }

ssize_t FdPort::WriteNow(const char* bytes, size_t size) { return ::write(fd_, bytes, size); }

short FdPort::Ready(short events) const { return WaitForFile(fd_, events, 0); }
