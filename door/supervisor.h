// Signals and the one wait of a run.
//
// The program is one thread. The signals that can end a run (SIGHUP, and the ending
// signals of hostio/signal_sets.h: SIGTERM, SIGINT, SIGQUIT, SIGUSR1 and the rest) are
// blocked for the whole run and taken in only by WaitForEvents, which reads them from a
// signal descriptor polled beside the run's own, and notes each as a flag. The door kit
// looks at the flags at every wait and every write and carries the end out there, in the
// main flow: every ending signal ends the run as SIGTERM does, SIGHUP as a lost carrier.
// SIGWINCH (the program's own terminal resized) and SIGCONT (going on after a stop) are
// taken in the same way and end nothing. SIGIO, SIGPIPE and SIGXFSZ are blocked and
// dropped, so a write to a vanished caller or an oversized file fails with an error
// instead of killing the program. The fault signals keep their default after a one-shot
// handler that puts the terminals and file status flags back (hostio/fault_restore.h): a
// damaged process saves nothing.
//
// Every wait of the door layer (key reads, fixed pauses, output drains, the lock-file
// steps) is a pass of the event loop (door/event_loop.h), whose one wait is
// WaitForEvents, so signals are seen wherever the program blocks.
#pragma once

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdint>

#include "hostio/monotonic_clock.h"
#include "hostio/scoped_seam.h"

// kHangup: SIGHUP sent by a process (the BBS telling of a lost carrier).
// kTerminalHangup: SIGHUP sent by the kernel because the controlling terminal hung up;
// whose terminal that was (the caller's or the sysop's) is the door kit's to judge.
enum class SignalEnd { kNone, kStop, kTerminalHangup, kHangup };

// Installs the fault handler, clears the flags, and blocks SIGHUP, the ending signals,
// SIGWINCH, SIGCONT and the ignored ones (SIGIO, SIGPIPE, SIGXFSZ: a write then fails
// instead of killing the program) for the run; WaitForEvents takes them in from a
// signal descriptor. Where none can be had, flag-setting handlers let in by the wait's
// mask stand in.
void StartSupervision();
// Takes in what is pending and puts the signal mask back as StartSupervision found it,
// except that the watched signals stay blocked (they have no handler to land in).
void StopSupervision();

// What the signals asked for so far; a hang-up outweighs a stop. Any ending signal
// pending while blocked is let in first, so a signal sent just before a write is seen.
SignalEnd SignalsNoted();
// The same from the flags alone, for right after a WaitForEvents (which lets pending
// signals in): one system call less on the paths taken before every write.
SignalEnd SignalsSeen();
// The number of the signal behind kStop (the first one that came); 0 before any.
int StopSignal();
// Drops a noted kTerminalHangup once the kit has dealt with it.
void ForgetTerminalHangup();
// True once after SIGWINCH: the program's own terminal changed its size. It is let in
// with the ending signals, so a resize wakes the wait.
bool TakeResize();
// True once after SIGCONT: the run was stopped (SIGSTOP, SIGTSTP) and goes on, so the
// time may have run out meanwhile. It is let in like SIGWINCH, so going on wakes the wait.
bool TakeResumed();

// The signal descriptor the watched signals come in on; -1 outside supervision or where
// handlers stand in.
int SignalDescriptor();
// ppoll of fds and of the signal descriptor, so a signal is taken in also when a
// descriptor is ready at once. Returns the number of fds ready, 0 when the time ran out
// or a signal arrived (look at SignalsNoted), -1 on another error.
// timeout_ms < 0 waits without a bound. A program that keeps signals of its own (the
// watcher) gives the mask to wait with; otherwise it is the supervision's (or, outside
// supervision, the mask as it stands).
int WaitForEvents(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask = nullptr);

// The clocks are in hostio/monotonic_clock.h; the fixed pauses are a wait of the event
// loop (door/event_loop.h).
// Tests that replace the clocks let a wait's time pass on them: a wait that finds
// nothing ready calls sleep_ms with its timeout (-1: none) instead of sleeping, then
// looks at the descriptors once more. nullptr: real waits.
using SleepForTests = void (*)(int timeout_ms);
SleepForTests SetSleepForTests(SleepForTests sleep_ms);
using ScopedSleep = ScopedSeam<SleepForTests, SetSleepForTests>;
