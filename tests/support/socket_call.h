// kelvarn as a BBS starts it for a caller on a socket: node 1 in a scratch game
// directory, the program's end of a socket pair as its standard input and output (a UNIX
// pair, or a loopback TCP connection as inetd hands one over), standard error kept. The
// module runs as fixed_kelvarn (tests/support/fixed_run.h): its flips and its date are
// fixed, and its settings may be given in the options' environment.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

// How long the call waits for what it expects, and for the end.
constexpr int kSocketCallWaitMs = 15000;

class SocketCall {
 public:
  SocketCall(const ScratchDir& dir, SocketKind kind);
  // The same in the directory `cwd` with the ids, umask and environment of `as` (its other
  // fields are set here), running `program` (fixed_kelvarn when empty; a run as another
  // user needs a copy that user can reach: CopyForAnyUser).
  SocketCall(const std::string& cwd, SocketKind kind, SpawnOptions as,
             const std::string& program = "");
  ~SocketCall();
  SocketCall(const SocketCall&) = delete;
  SocketCall& operator=(const SocketCall&) = delete;

  // Reads the caller's side into `seen` until text appears (a test failure if not).
  bool Expect(std::string_view text);
  // What the program sent up to the moment it has taken every byte the caller sent and
  // sleeps waiting for more (a test failure if it never does).
  std::string OnceItWaits();
  void Send(std::string_view bytes);
  // One write per piece, each given time to be read on its own.
  void SendInPieces(const std::vector<std::string>& pieces);
  // The caller goes away; with reset, the connection is torn down (RST), not closed.
  void Close(bool reset = false);
  // The caller still seems there (sends, never hangs up) but takes no more output.
  void StopReading();
  void Signal(int sig);
  bool StillRunning();
  // The exit code once the program ends by itself, without reading what it sent; -1
  // after timeout_ms (the program is then killed).
  int WaitForEnd(int timeout_ms);
  // The caller's end of the link, for a test that drives it directly.
  int caller() const { return link_.caller; }
  // True once the run takes in its ending signals, that is, once its supervision is up:
  // a signal sent after that is the run's to carry out.
  bool Supervised() const;
  pid_t Pid() const { return pid_; }
  // Reads what is left for a caller still there, waits for the end (at most timeout_ms
  // each), and collects standard error; the exit code (see WaitForExit).
  int Finish(int timeout_ms = kSocketCallWaitMs);

  std::string seen;
  std::string errors;

 private:
  SocketPair link_;
  Pipe err_;
  pid_t pid_ = -1;
};
