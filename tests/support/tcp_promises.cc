/*
 * Reads a socket's keepalive and timeout options back from the kernel and checks them against time
 * limits, stopping at the first that fails.
 */
#include "tests/support/tcp_promises.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

}  // namespace

::testing::AssertionResult LostCallerNoticedWithinAboutTwoMinutes(int fd) {
  if (IntOption(fd, SOL_SOCKET, SO_KEEPALIVE) <= 0) {
    return ::testing::AssertionFailure() << "no keepalive";
  }
  int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  int count = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
  // Idle time plus the unanswered probes: 60 s idle and 6 probes 10 s apart make 120. If all three
  // options are unreadable, -1 + 1 gives 0, which is out of range.
  int silent_s = idle + interval * count;
  if (silent_s < 100 || silent_s > 130) {
    return ::testing::AssertionFailure() << "a silent caller is noticed after " << silent_s << " s";
  }
  int unacknowledged_ms = IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
  // Zero stands for the system's default timeout, so it fails as well.
  if (unacknowledged_ms <= 0 || unacknowledged_ms > 130000) {
    return ::testing::AssertionFailure()
           << "unacknowledged output is given up after " << unacknowledged_ms << " ms";
  }
  return ::testing::AssertionSuccess();
}
