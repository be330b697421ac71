// The directory stream behind the file layer's opendir, readdir, closedir and rewinddir.
//
// It reads the directory with getdents64 into a buffer of its own, as the C library's
// does, with one difference: on a file system that fills every read to the end of the
// directory (ext4, tmpfs), a read that came back with room left over was the last, so
// the read that would only say "end" is not made. Every directory read takes the
// directory's lock in the kernel, the same lock that each lock file's create and delete
// needs, so with many nodes in one game directory every read left out is a wait
// shortened for all of them. Elsewhere (a network share, a file system not known to
// fill reads to the end) the directory is read until a read returns nothing.
#pragma once

#include <dirent.h>

// The same contracts as the C library's calls of the same names; the DIR* is this
// stream's own and goes back only to the calls below.
DIR* OpenDirStream(const char* path);
dirent* ReadDirStream(DIR* dir);  // nullptr at the end (errno 0) or on an error (errno set)
int CloseDirStream(DIR* dir);
void RewindDirStream(DIR* dir);
