// Runs a program under ptrace and counts what it asks of the kernel, playing the caller
// as it goes: every time the program blocks waiting for input, the caller's side has
// received everything written so far (that much is one screen) and answers with the next
// of the keys it was given, or Enter.
//
// A wait is a ppoll or poll with a timeout other than zero; a key wait is one of those
// that asks for input on some descriptor. Writes are counted by what their descriptor
// names in /proc/PID/fd (a terminal's path, "socket:[inode]", a file's path).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

struct WriteCount {
  long calls = 0;
  long bytes = 0;
};

// File-system calls on the game directory and its files, by kind.
struct FileCalls {
  long opens = 0;         // open, openat, creat (a directory opened for reading included)
  long stats = 0;         // stat, lstat, fstat, newfstatat, statx, access, readlink
  long dir_reads = 0;     // getdents64 calls (a listing read to its end takes at least two)
  long unlinks = 0;       // unlink, unlinkat, rmdir
  long reads_writes = 0;  // read, write, pread64, pwrite64 and their vector forms, on files
  long closes = 0;
  long others = 0;        // rename, ftruncate, fsync, chmod, inotify_add_watch and the like
  long Total() const {
    return opens + stats + dir_reads + unlinks + reads_writes + closes + others;
  }
};

// One lock file's holds in a run: how many, and the file-system calls made during them.
struct LockHolds {
  int holds = 0;
  long calls = 0;
  std::vector<long> calls_by_hold;  // in the order the holds ended
};

struct TracedRun {
  bool ok = false;             // ran to its end with exit code 0 within the bounds
  int exit_code = -1;
  long syscalls = 0;           // from the program's exec to its end
  long syscalls_to_first_wait = -1;  // up to and including the first wait
  long sigactions_to_first_wait = 0;  // rt_sigaction calls among them
  int key_waits = 0;
  long dir_scans = 0;          // directory listings (directories opened to be read)
  long peak_rss_kb = 0;        // VmHWM at the end
  std::map<std::string, WriteCount> writes;  // by what the descriptor names
  WriteCount link;             // those to the caller's link
  std::vector<std::string> screens;  // what the caller got before each key wait, then the rest
  FileCalls file_calls;        // with TraceOptions::game_dir
  std::map<std::string, LockHolds> lock_holds;  // by the names in TraceOptions::lock_names
};

struct TraceOptions {
  SpawnOptions spawn;          // stdin/stdout are the program's side of the link
  int caller_fd = -1;          // the caller's side: read for screens, written for keys
  std::string link_name;       // what the program's link names in /proc (its writes fill screens)
  int max_keys = 16;           // a run that waits for more keys is killed
  std::string answers;         // the keys for the first key waits, in turn; Enter after them
  std::string game_dir;        // not empty: count the file-system calls on it
  std::vector<std::string> lock_names;  // lock files in it, matched without regard to case
};

TracedRun TraceRun(const std::string& program, const TraceOptions& options);

// What a descriptor of a process names (readlink of /proc/PID/fd/FD).
std::string DescriptorName(pid_t pid, int fd);
