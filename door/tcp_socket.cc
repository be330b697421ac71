/*
 * Tells whether a descriptor is a TCP stream socket by asking the kernel, then swaps that socket's
 * options for the run's own and later writes the old ones back. TuneTcpSocket hands the values it
 * read to its caller, and RestoreTcpSocket needs that same struct, as nothing is kept here between
 * the two calls.
 */
#include "door/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

bool IsTcpSocket(int fd) {
  int domain = 0, type = 0, protocol = 0;
  // getsockopt overwrites len with the size it stored, so it is set afresh before each call. On a
  // pipe, file or terminal the first call fails and the answer is false.
  socklen_t len = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  len = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
  len = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0) return false;
  return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM &&
         protocol == IPPROTO_TCP;
}

namespace {

template <typename T>
void GetOption(int fd, int level, int name, T* value) {
  socklen_t len = sizeof(T);
  ::getsockopt(fd, level, name, value, &len);
}

// T follows from the argument, so the size passed fits the option: unsigned for TCP_USER_TIMEOUT,
// int for the others.
template <typename T>
void SetOption(int fd, int level, int name, T value) {
  ::setsockopt(fd, level, name, &value, sizeof(T));
}

// Keepalive probes after 60 s of silence, every 10 s, six of them; and the same two
// minutes for output the caller never acknowledges, since keepalive stays silent while
// unacknowledged data is outstanding (the kernel would otherwise retry for a quarter of
// an hour).
constexpr int kKeepIdleS = 60;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 6;
// (60 + 10 * 6) * 1000 = 120000 ms, so changing a keepalive constant moves this limit with it.
constexpr unsigned kUnacknowledgedMs = (kKeepIdleS + kKeepIntervalS * kKeepCount) * 1000;

}  // namespace

TcpOptions TuneTcpSocket(int fd) {
  TcpOptions found;
  // Every read comes before the first write, or found would hold the run's values.
  GetOption(fd, IPPROTO_TCP, TCP_NODELAY, &found.no_delay);
  GetOption(fd, SOL_SOCKET, SO_KEEPALIVE, &found.keepalive);
  GetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, &found.keep_idle);
  GetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, &found.keep_interval);
  GetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, &found.keep_count);
  GetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &found.user_timeout);
  GetOption(fd, SOL_SOCKET, SO_OOBINLINE, &found.oob_inline);
  found.saved = true;
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedMs);
  SetOption(fd, SOL_SOCKET, SO_OOBINLINE, 1);
  return found;
}

void RestoreTcpSocket(int fd, const TcpOptions& found) {
  // A default TcpOptions is all zeros; writing those would switch off keepalive and TCP_NODELAY on
  // a socket never tuned.
  if (!found.saved) return;
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, found.no_delay);
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, found.keepalive);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, found.keep_idle);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, found.keep_interval);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, found.keep_count);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, found.user_timeout);
  SetOption(fd, SOL_SOCKET, SO_OOBINLINE, found.oob_inline);
}
