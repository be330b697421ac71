/*
 * Keeps the real calls in a constant table and hands out a mutable, process-wide copy of it
 * through Sys().
 */
#include "hostio/file_syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "hostio/dir_stream.h"

namespace {

// ::open is variadic, so the table's fixed-argument pointer needs this wrapper.
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int SetStatusFlags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }

// Filled by position, so the order must match the members of FileSyscalls.
const FileSyscalls kReal = {
    OpenFile, ::read, ::pread, ::write, ::pwrite, ::ftruncate, ::fstat, ::close, ::rename,
    ::unlink, ::lstat, OpenDirStream, ReadDirStream, CloseDirStream, RewindDirStream, ::stat, ::readlink,
    ::access, ::lseek, SetStatusFlags, ::fsync, ::realpath, ::getcwd,
};

FileSyscalls g_syscalls = kReal;

}  // namespace

FileSyscalls& Sys() { return g_syscalls; }

const FileSyscalls& RealFileSyscalls() { return kReal; }
