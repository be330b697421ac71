/* The least a module could do for a whole visit to a game directory that other nodes and
 * other machines share: the yardstick of the file-system rows and of a visit on a
 * network mount.
 *
 *   guarded_visit_floor NODE SCREENS_DIR
 *
 * The caller's side is visit_floor's (floor_link.h). The files are done the way any sound
 * module has to do them, and in no other way:
 *
 *   names   case-blind: the name as spelled first (its open, or a lock's create, answers
 *           for it); only when no entry has that spelling, one scan of the directory for
 *           a twin of another case (the first in byte order);
 *   files   opened without blocking and kept only when fstat finds a regular file; that
 *           one fstat also gives the read-only rule (no owner write bit), the size and
 *           the change time;
 *   locks   player.daX beside player.dat, KELVARN.DAX beside KELVARN.DAT, made in one
 *           step (O_CREAT|O_EXCL|O_NOFOLLOW) once a scan has found no twin of either
 *           spelling; the lock's identity (device, inode, change time) comes from the new
 *           descriptor, and an lstat must find it still that file before it is deleted.
 *           A lock that stands is looked at every 50 ms step and deleted as stale once it
 *           has stayed the same file for 450 ms; 10 s of waiting end the run with 33. A
 *           create refused (EACCES, EPERM, ENOENT) of a name found absent right after is
 *           tried again, three refusals in a row being a fault;
 *   visit   node<NODE>.dat (else ddplus.ctl) and info.<NODE> read; the player's record
 *           read under player.daX; the register read under KELVARN.DAX; the screens; the
 *           register read again under KELVARN.DAX, this player's flag set and its 152
 *           bytes written back in place, or a new register made with O_EXCL.
 *
 * A guarded file is opened only once its lock is held: over a network file system an
 * open is what makes the client look at the server's copy again (close-to-open), so an
 * open from before the lock could read another machine's older bytes. A file that was
 * only read is closed after its lock is gone. The visit wins nothing, so player.dat is
 * not written (a module writes it only after a reward). A failure ends the run with the
 * DOS number a module would report (2, 5, 33, 100, 101, 106), without the report itself.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "floor_link.h"

enum { kRecordSize = 236, kRegisterSize = 152, kRegisterPlayers = 150, kNameMax = 256 };
enum { kStepMs = 50, kStaleMs = 9 * kStepMs, kMostWaitMs = 200 * kStepMs, kMostRefusals = 3 };
enum { kNotFound = 2, kAccessDenied = 5, kLockViolation = 33, kReadFault = 100,
       kWriteFault = 101, kInvalidNumber = 106 };
/* A register is another day's when more than two days lie between its last change and the
 * server's time on the lock just made beside it. */
enum { kRegisterAgeMostS = 2 * 86400 };

struct DirEntry64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

/* A lock file of this run: its name and the identity of the file it created. */
struct Lock {
  const char* name;
  int held;
  struct stat made;
};

static char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static int FoldedEqual(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return 0;
  }
  return *a == *b;
}

static int SameFile(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino &&
         a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* One read of the directory for an entry answering to name: 1 with its spelling in found
 * (the exact spelling if present, else the first twin in byte order), 0 when none does,
 * -1 when the directory cannot be read (never taken for absent). */
static int ScanFor(const char* name, char found[kNameMax]) {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  static char listing[32768];
  int result = 0, exact = 0;
  for (;;) {
    ssize_t n = getdents64(dir, listing, sizeof listing);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = -1;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const struct DirEntry64* entry = (const struct DirEntry64*)(listing + at);
      at += entry->d_reclen;
      if (exact || !FoldedEqual(entry->d_name, name)) continue;
      exact = strcmp(entry->d_name, name) == 0;
      if (exact || result == 0 || strcmp(entry->d_name, found) < 0) {
        snprintf(found, kNameMax, "%s", entry->d_name);
        result = 1;
      }
    }
  }
  close(dir);
  return result;
}

/* Opens a file of the game directory by its case-blind name and keeps it only when it is
 * a regular file (st filled in) and, when opened for writing, not read-only. -1 with the
 * DOS number in *number otherwise (kNotFound when no entry answers to the name). */
static int OpenFile(const char* name, int flags, struct stat* st, int* number) {
  const int mode_flags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(name, mode_flags);
  if (fd < 0 && errno == ENOENT) {
    char twin[kNameMax];
    int found = ScanFor(name, twin);
    if (found < 0) {
      *number = kAccessDenied;
      return -1;
    }
    if (found == 0 || strcmp(twin, name) == 0) {  /* the same spelling: a dangling link */
      *number = kNotFound;
      return -1;
    }
    fd = open(twin, mode_flags);
  }
  if (fd < 0) {
    *number = errno == ENOENT ? kNotFound : kAccessDenied;
    return -1;
  }
  int writing = (flags & O_ACCMODE) != O_RDONLY;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || (writing && !(st->st_mode & S_IWUSR)) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    *number = kAccessDenied;
    return -1;
  }
  return fd;
}

static long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

static void SleepMs(long ms) {
  struct timespec step = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

/* Deletes the entry while an lstat still finds the file judged; 0, or a DOS number. */
static int DeleteIfSame(const char* name, const struct stat* judged) {
  struct stat now;
  if (lstat(name, &now) != 0) return errno == ENOENT ? 0 : kAccessDenied;
  if (!SameFile(&now, judged)) return 0;
  if (unlink(name) != 0 && errno != ENOENT) return kAccessDenied;
  return 0;
}

/* Returns 0 once this run holds the lock, or the DOS number that ends the run. */
static int TakeLock(struct Lock* lock) {
  const long started = NowMs();
  struct stat counted;
  char counted_name[kNameMax];
  int counting = 0, refusals = 0;
  long counted_since = 0;
  for (;;) {
    char standing_name[kNameMax];
    int found = ScanFor(lock->name, standing_name);
    if (found < 0) return kAccessDenied;
    struct stat seen;
    if (found) {
      if (lstat(standing_name, &seen) != 0) {
        if (errno != ENOENT) return kAccessDenied;
        continue; /* released between the scan and the look */
      }
    } else {
      int fd = open(lock->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    0666);
      if (fd >= 0) {
        int made = fstat(fd, &lock->made) == 0;
        if (close(fd) != 0 && errno != EINTR) made = 0;
        if (!made) {
          unlink(lock->name);
          return kAccessDenied;
        }
        lock->held = 1;
        return 0;
      }
      int create_errno = errno;
      snprintf(standing_name, sizeof standing_name, "%s", lock->name);
      if (lstat(standing_name, &seen) != 0) {
        if (errno != ENOENT) return kAccessDenied;
        if (create_errno == EEXIST) continue; /* released between the create and the look */
        int refused = create_errno == EACCES || create_errno == EPERM || create_errno == ENOENT;
        if (refused && ++refusals < kMostRefusals) continue;
        return create_errno == ENOENT ? kNotFound : kAccessDenied;
      }
    }
    refusals = 0;
    long now = NowMs();
    if (!counting || !SameFile(&seen, &counted) || strcmp(standing_name, counted_name) != 0) {
      counted = seen;
      snprintf(counted_name, sizeof counted_name, "%s", standing_name);
      counting = 1;
      counted_since = now;
    }
    if (now - started >= kMostWaitMs) return kLockViolation;
    if (now - counted_since >= kStaleMs) {
      int failed = DeleteIfSame(counted_name, &counted);
      if (failed) return failed;
      counting = 0;
      continue;
    }
    SleepMs(kStepMs);
  }
}

/* Deletes the lock while it is still the file this run made; 0, or a DOS number. */
static int ReleaseLock(struct Lock* lock) {
  if (!lock->held) return 0;
  lock->held = 0;
  return DeleteIfSame(lock->name, &lock->made);
}

/* Ends the run with a DOS number, releasing a lock it holds. */
static void Fail(struct Lock* held, int number) {
  if (held) ReleaseLock(held);
  exit(number);
}

static uint16_t TodayKey(void) {
  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  return (uint16_t)(local.tm_year + 1900 + local.tm_mon + 1 + local.tm_mday);
}

static uint16_t KeyOf(const unsigned char* reg) { return (uint16_t)(reg[0] | (reg[1] << 8)); }

/* Whether the register on disk holds today's flags: today's key, and not older than two
 * days on the server's clock (the lock just made beside it gives the server's time). */
static int FlagsOfToday(const unsigned char* reg, const struct stat* reg_st,
                        const struct Lock* lock, uint16_t today) {
  return KeyOf(reg) == today && lock->made.st_mtime - reg_st->st_mtime <= kRegisterAgeMostS;
}

/* The player's record, read under player.daX; player.dat is opened for writing as well,
 * so one that could not take a reward stops the run before the visit. */
static void LoadPlayer(long record, unsigned char* bytes) {
  struct Lock lock = {"player.daX", 0, {0}};
  int failed = TakeLock(&lock);
  if (failed) Fail(NULL, failed);
  struct stat st;
  int number;
  int fd = OpenFile("player.dat", O_RDWR, &st, &number);
  if (fd < 0) Fail(&lock, number);
  if (pread(fd, bytes, kRecordSize, record * kRecordSize) != kRecordSize) Fail(&lock, kReadFault);
  failed = ReleaseLock(&lock);
  close(fd);
  if (failed) Fail(NULL, failed);
}

/* Whether the register, read under KELVARN.DAX, marks this player as in today. */
static int VisitedToday(long record, uint16_t today) {
  struct Lock lock = {"KELVARN.DAX", 0, {0}};
  int failed = TakeLock(&lock);
  if (failed) Fail(NULL, failed);
  struct stat st;
  int number;
  int visited = 0;
  int fd = OpenFile("KELVARN.DAT", O_RDWR, &st, &number);
  if (fd >= 0) {
    unsigned char reg[kRegisterSize];
    if (pread(fd, reg, kRegisterSize, 0) != kRegisterSize) Fail(&lock, kReadFault);
    visited = FlagsOfToday(reg, &st, &lock, today) && reg[2 + record] != 0;
  } else if (number != kNotFound) {
    Fail(&lock, number);
  }
  failed = ReleaseLock(&lock);
  if (fd >= 0) close(fd);
  if (failed) Fail(NULL, failed);
  return visited;
}

/* Sets this player's flag: the register read again under KELVARN.DAX, its flags kept while
 * they are of the day the visit began in or of today, written back in one write. */
static void MarkVisited(long record, uint16_t began, uint16_t today) {
  struct Lock lock = {"KELVARN.DAX", 0, {0}};
  int failed = TakeLock(&lock);
  if (failed) Fail(NULL, failed);
  unsigned char reg[kRegisterSize] = {0};
  struct stat st;
  int number;
  int fd = OpenFile("KELVARN.DAT", O_RDWR, &st, &number);
  if (fd < 0) {
    if (number != kNotFound) Fail(&lock, number);
    reg[0] = (unsigned char)(began & 0xFF);
    reg[1] = (unsigned char)(began >> 8);
    reg[2 + record] = 1;
    fd = open("KELVARN.DAT", O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) Fail(&lock, kAccessDenied);
    if (write(fd, reg, kRegisterSize) != kRegisterSize || close(fd) != 0) {
      unlink("KELVARN.DAT");
      Fail(&lock, kWriteFault);
    }
  } else {
    unsigned char disk[kRegisterSize];
    if (pread(fd, disk, kRegisterSize, 0) != kRegisterSize) Fail(&lock, kReadFault);
    if (KeyOf(disk) == began || FlagsOfToday(disk, &st, &lock, today)) {
      memcpy(reg, disk, sizeof reg);
    } else {
      reg[0] = (unsigned char)(began & 0xFF);
      reg[1] = (unsigned char)(began >> 8);
    }
    reg[2 + record] = 1;
    int written = pwrite(fd, reg, kRegisterSize, 0) == kRegisterSize &&
                  (st.st_size <= kRegisterSize || ftruncate(fd, kRegisterSize) == 0);
    if (!written) (void)!pwrite(fd, disk, kRegisterSize, 0);
    if (close(fd) != 0 || !written) Fail(&lock, kWriteFault);
  }
  failed = ReleaseLock(&lock);
  if (failed) Fail(NULL, failed);
}

/* A small text file of the game directory into buf, NUL-terminated; its length, or -1. */
static long ReadText(const char* name, char* buf, long size) {
  struct stat st;
  int number;
  int fd = OpenFile(name, O_RDONLY, &st, &number);
  if (fd < 0) return -1;
  long total = 0;
  ssize_t n;
  while (total < size - 1 && (n = read(fd, buf + total, (size_t)(size - 1 - total))) > 0) {
    total += n;
    if (total > st.st_size) continue;
    break; /* what fstat said the file holds has come; a regular file has no more */
  }
  close(fd);
  buf[total] = '\0';
  return total;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s NODE SCREENS_DIR\n", argv[0]);
    return 2;
  }
  umask(umask(0) & ~0600);
  static char text[65536];
  char name[256];
  snprintf(name, sizeof name, "node%s.dat", argv[1]);
  if (ReadText(name, text, sizeof text) < 0) ReadText("ddplus.ctl", text, sizeof text);
  snprintf(name, sizeof name, "info.%s", argv[1]);
  if (ReadText(name, text, sizeof text) < 0) return 1;
  char* end;
  long record = strtol(text, &end, 10);
  if (end == text || record < 0 || record > 32767) return kInvalidNumber;

  unsigned char player[kRecordSize];
  LoadPlayer(record, player);
  int has_flag = record < kRegisterPlayers;
  uint16_t began = TodayKey();
  if (has_flag) VisitedToday(record, began);
  PlayScreens(argv[2]);
  if (has_flag) MarkVisited(record, began, TodayKey());
  return 0;
}
