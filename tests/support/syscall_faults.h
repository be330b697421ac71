// Faults made through the file layer's seam (hostio/file_syscalls.h): the n-th write
// fails with an errno or comes up short, or the disk is full. Each test that uses one
// puts the real calls back with ClearSyscallFaults (InScratchDir-based fixtures do it
// in TearDown of their own).
#pragma once

#include <sys/types.h>

enum class FaultedCall { kWrite, kPwrite, kFtruncate, kOpen };

// The nth call of that kind from now (1 = the next) fails with error, or, with error 0,
// writes only short_count bytes.
void FailNthCall(FaultedCall call, int nth, int error, size_t short_count = 0);

// A full disk: a write that would grow a file writes what fits within its present size
// (nothing: ENOSPC). Writes over bytes that exist succeed, as they need no new space,
// and so does creating an empty file (a lock file), as on a disk whose pages are gone.
void MakeDiskFull();

void ClearSyscallFaults();
