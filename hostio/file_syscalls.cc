#include "hostio/file_syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const FileSyscalls kReal = {
    OpenFile, ::read, ::pread, ::write, ::pwrite, ::ftruncate, ::fstat, ::close, ::rename,
    ::unlink, ::lstat, ::opendir, ::readdir,
};

FileSyscalls g_syscalls = kReal;

}  // namespace

FileSyscalls& Sys() { return g_syscalls; }

const FileSyscalls& RealFileSyscalls() { return kReal; }

void RestoreFileSyscalls() { g_syscalls = kReal; }
