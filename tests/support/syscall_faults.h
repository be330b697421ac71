// Faults made through the file layer's seam (hostio/file_syscalls.h): the n-th write
// fails with an errno or comes up short, or the disk is full. Faults are planned while a
// ScopedSyscallFaults lives, which a test holds for the faults it plans; its end puts
// the table and the plan back as it found them.
#pragma once

#include <sys/types.h>

#include <string>

#include "hostio/file_syscalls.h"

// A plan of faults of its own, empty, with every count from zero; scopes nest (an inner
// one's end puts the outer plan back). Planning with none alive fails the test.
class ScopedSyscallFaults {
 public:
  ScopedSyscallFaults();
  ~ScopedSyscallFaults();
  ScopedSyscallFaults(const ScopedSyscallFaults&) = delete;
  ScopedSyscallFaults& operator=(const ScopedSyscallFaults&) = delete;

 private:
  ScopedFileSyscalls table_;
};

enum class FaultedCall { kWrite, kPwrite, kFtruncate, kOpen, kClose };

// The nth call of that kind from now (1 = the next) fails with error, or, with error 0,
// writes only short_count bytes.
void FailNthCall(FaultedCall call, int nth, int error, size_t short_count = 0);

// The nth call is carried out in full and then answered with error, as a file server
// does that made a write but answers EIO (an NFS soft mount timing out), or a close that
// releases the descriptor but reports the write-back's error.
void FailNthCallAfterDoingIt(FaultedCall call, int nth, int error);

// The next `times` looks (lstat) at name fail with error (times -1: every look).
void FailLooksAt(const std::string& name, int error, int times = -1);
// The next `times` directory reads fail with error.
void FailDirectoryReads(int error, int times = -1);

// Calls made so far of a kind, counted from the start of the innermost
// ScopedSyscallFaults (only once some fault has been planned: the seam counts only then).
int CallsSoFar(FaultedCall call);

// A full disk: a write that would grow a file writes what fits within its present size
// (nothing: ENOSPC). Writes over bytes that exist succeed, as they need no new space,
// and so does creating an empty file (a lock file), as on a disk whose pages are gone.
void MakeDiskFull();
