/*
 * Callers share one changeable table, which starts as a copy of the constant real one.
 */
#include "hostio/socket_syscalls.h"

#include <unistd.h>

namespace {

const SocketSyscalls kReal = {::socket, ::bind, ::sendto, ::sendmsg, ::recvmsg, ::close, ::getpid};

SocketSyscalls g_sockets = kReal;

}  // namespace

SocketSyscalls& Sockets() { return g_sockets; }

const SocketSyscalls& RealSocketSyscalls() { return kReal; }
