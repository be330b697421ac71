// The seam between the lock hand-over and the kernel's sockets.
//
// The hand-over (lock_handover.h) speaks to the other runs of this machine through
// abstract UNIX datagram sockets. Its few socket calls go through this table, as the file
// layer's go through file_syscalls.h, so a test can give each simulated machine a socket
// namespace of its own. Production code calls the entries directly; the table holds the
// real calls unless a test has swapped one.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "hostio/scoped_seam.h"

struct SocketSyscalls {
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  ssize_t (*sendto)(int fd, const void* data, size_t size, int flags, const sockaddr* to,
                    socklen_t length);
  ssize_t (*sendmsg)(int fd, const msghdr* message, int flags);
  ssize_t (*recvmsg)(int fd, msghdr* message, int flags);
  int (*close)(int fd);
  // The process's id: its place in a lock's line begins from it, and a child made by
  // fork knows by it that the sending socket is not its own.
  pid_t (*getpid)();
};

// The table in force; tests assign entries by name inside a ScopedSocketSyscalls.
SocketSyscalls& Sockets();
const SocketSyscalls& RealSocketSyscalls();

// Tests: entries assigned inside one of these are put back when it ends.
using ScopedSocketSyscalls = ScopedTable<SocketSyscalls, Sockets>;
