/*
 * Checks on real descriptors that IsTcpSocket picks out TCP connections alone, and that
 * TuneTcpSocket and RestoreTcpSocket work as a pair: what the first returns is what the second
 * needs to put the socket's earlier options back.
 */
#include "door/tcp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "tests/support/process.h"
#include "tests/support/tcp_promises.h"

namespace {

TEST(TcpSocket, OnlyATcpStreamIsOne) {
  SocketPair tcp(SocketKind::kTcp);
  SocketPair local(SocketKind::kUnix);
  Pipe pipe;
  Pty pty;
  struct Case {
    const char* name;
    int fd;
    bool tcp;
  };
  // The socket pair is a socket of another family, the pipe and pseudo-terminal are no sockets at
  // all, and -1 is not even open.
  const Case cases[] = {
      {"loopback TCP connection", tcp.program, true},
      {"socket pair", local.program, false},
      {"pipe", pipe.read, false},
      {"pseudo-terminal", pty.slave, false},
      {"no descriptor", -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTcpSocket(c.fd), c.tcp) << c.name;
}

// A failed read leaves value at 0, so the checks for a nonzero option fail then too.
int IntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  ::getsockopt(fd, level, name, &value, &len);
  return value;
}

TEST(TcpSocket, TheRunsOptionsAndThoseFoundPutBack) {
  SocketPair tcp(SocketKind::kTcp);
  int fd = tcp.program;
  // Read before tuning, so the test assumes no system defaults.
  int no_delay = IntOption(fd, IPPROTO_TCP, TCP_NODELAY);
  int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  int timeout = IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
  int oob_inline = IntOption(fd, SOL_SOCKET, SO_OOBINLINE);
  TcpOptions found = TuneTcpSocket(fd);
  EXPECT_TRUE(found.saved);
  EXPECT_NE(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(LostCallerNoticedWithinAboutTwoMinutes(fd));
  EXPECT_NE(IntOption(fd, SOL_SOCKET, SO_OOBINLINE), 0);
  RestoreTcpSocket(fd, found);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), no_delay);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), idle);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), timeout);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_OOBINLINE), oob_inline);

  // Nothing found, nothing put back.
  TuneTcpSocket(fd);
  RestoreTcpSocket(fd, TcpOptions{});
  // Still on from the second tuning; zeros written from the empty TcpOptions would have cleared
  // it.
  EXPECT_NE(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
}

}  // namespace
