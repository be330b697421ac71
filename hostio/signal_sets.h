// The signals every program of this system sorts alike, in four kinds:
//
//   ending   SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
//            SIGPWR, SIGXCPU, SIGSTKFLT and SIGRTMIN to SIGRTMAX: a request to stop, which
//            a program carries out in order (its exit handlers run)
//   SIGHUP   of its own kind: to the module a lost carrier
//   ignored  SIGIO, SIGPIPE, SIGXFSZ: a write to a vanished reader or past a size limit
//            then fails as an error instead of killing the program
//   faults   SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT: the process is
//            damaged; it keeps the default action (see fault_restore.h)
//
// Every signal whose default would end the program silently is in one of them, so no
// stray signal can end a run without its exit handlers; only SIGKILL (and SIGSTOP, which
// only pauses) cannot be caught.
#pragma once

#include <signal.h>

inline constexpr int kIgnoredSignals[] = {SIGIO, SIGPIPE, SIGXFSZ};
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

// The ending kind as a set. SIGRTMIN is known only at run time (the C library keeps the
// first few real-time signals for itself).
sigset_t EndingSignals();

// True when some signal is in both sets.
bool SetsMeet(const sigset_t& a, const sigset_t& b);
