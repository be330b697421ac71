#include "door/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

std::string Name(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  }
  return sigabbrev_np(signal_number);
}

// A signal sent while the run works (blocked, so pending) is seen at the next look, and
// each one asks for the end it stands for; the ignored ones ask for nothing and leave
// the process alive.
TEST(Supervisor, EachSignalAsksForItsEnd) {
  struct Case {
    int signal_number;
    SignalEnd end;
  };
  std::vector<Case> cases = {
      {SIGHUP, SignalEnd::kHangup},   {SIGINT, SignalEnd::kStop},    {SIGTERM, SignalEnd::kStop},
      {SIGQUIT, SignalEnd::kStop},    {SIGUSR1, SignalEnd::kStop},   {SIGUSR2, SignalEnd::kStop},
      {SIGALRM, SignalEnd::kStop},    {SIGVTALRM, SignalEnd::kStop}, {SIGPROF, SignalEnd::kStop},
      {SIGPWR, SignalEnd::kStop},     {SIGXCPU, SignalEnd::kStop},   {SIGSTKFLT, SignalEnd::kStop},
      {SIGIO, SignalEnd::kNone},      {SIGPIPE, SignalEnd::kNone},   {SIGXFSZ, SignalEnd::kNone},
  };
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) cases.push_back({s, SignalEnd::kStop});
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.signal_number));
    StartSupervision();
    EXPECT_EQ(SignalsNoted(), SignalEnd::kNone);
    ::raise(c.signal_number);
    EXPECT_EQ(SignalsNoted(), c.end);
    StopSupervision();
  }
}

// Outside the run's waits the ending signals are held back; a wait lets them in.
TEST(Supervisor, EndingSignalsArriveOnlyInsideTheWait) {
  StartSupervision();
  ::raise(SIGQUIT);
  EXPECT_EQ(SignalsSeen(), SignalEnd::kNone) << "still pending, the handler has not run";
  WaitForEvents(nullptr, 0, 0);
  EXPECT_EQ(SignalsSeen(), SignalEnd::kStop);
  StopSupervision();
}

// A wait that finds a descriptor ready at once (a caller who floods) lets the pending
// signals in all the same; ppoll alone would return with them still pending, every time.
TEST(Supervisor, AWaitThatFindsInputReadyStillLetsTheSignalsIn) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);  // always ready: it is never read
  StartSupervision();
  ::raise(SIGTERM);
  for (int wait = 0; wait < 3; ++wait) {
    pollfd input{fds[0], POLLIN, 0};
    ASSERT_EQ(WaitForEvents(&input, 1, 1000), 1);
  }
  EXPECT_EQ(SignalsSeen(), SignalEnd::kStop);
  StopSupervision();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
