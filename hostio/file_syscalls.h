// The one seam between the file layer and the kernel.
//
// Every system call of the file layer that can fail in an interesting way (a full disk,
// a short count, an I/O error, a look or a directory read that a network share answers
// with EIO or ESTALE) goes through this table, so a test can make the n-th
// call fail exactly as a real fault would and check that nothing is lost or left torn.
// Production code calls the entries directly; the table holds the real calls unless a
// test has swapped one.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "hostio/scoped_seam.h"

struct FileSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t size);
  int (*fstat)(int fd, struct stat* st);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*lstat)(const char* path, struct stat* st);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* dir);  // nullptr with errno 0 at the end
  int (*closedir)(DIR* dir);
  void (*rewinddir)(DIR* dir);
  int (*stat)(const char* path, struct stat* st);  // follows a link
  ssize_t (*readlink)(const char* path, char* target, size_t size);
  int (*access)(const char* path, int how);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*set_status_flags)(int fd, int flags);  // fcntl F_SETFL
  int (*fsync)(int fd);
  char* (*realpath)(const char* path, char* resolved);  // resolved holds PATH_MAX bytes
  char* (*getcwd)(char* buffer, size_t size);
};

// The table in force; tests assign entries by name inside a ScopedFileSyscalls.
FileSyscalls& Sys();
const FileSyscalls& RealFileSyscalls();

// Tests: entries assigned inside one of these are put back when it ends.
using ScopedFileSyscalls = ScopedTable<FileSyscalls, Sys>;
