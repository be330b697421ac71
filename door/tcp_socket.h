// A caller's TCP connection, handed over inetd-style as standard input/output: how it is
// recognised, and the options it gets for the run.
//
// For the run a TCP socket gets TCP_NODELAY (a screen leaves in one segment, not after
// the caller's delayed ACK) and keepalive with a two-minute limit on output never
// acknowledged, so a caller whose network vanished is a lost carrier within about two
// minutes. It takes urgent data inline (SO_OOBINLINE): a telnet client sends the Synch
// (IAC DM) that goes with Abort Output or Interrupt as urgent data, and with the urgent
// byte taken out of band the IAC left behind would swallow the caller's next key. The
// BBS keeps the socket, so what was found is put back at the end.
#pragma once

// A TCP socket's options as found.
struct TcpOptions {
  bool saved = false;
  int no_delay = 0, keepalive = 0, keep_idle = 0, keep_interval = 0, keep_count = 0;
  int oob_inline = 0;
  unsigned user_timeout = 0;
};

// True when fd is a TCP stream socket (IPv4 or IPv6).
bool IsTcpSocket(int fd);
// Sets the run's options and returns those found.
TcpOptions TuneTcpSocket(int fd);
// Puts back what TuneTcpSocket found; nothing when it found nothing.
void RestoreTcpSocket(int fd, const TcpOptions& found);
