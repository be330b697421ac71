#include "hostio/visit_register.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_syscalls.h"
#include "hostio/file_guard.h"
#include "hostio/monotonic_clock.h"
#include "hostio/mutation.h"
#include "hostio/names.h"

namespace {

using RegisterBytes = std::array<uint8_t, kRegisterSize>;

bool HasFlag(int16_t record_number) {
  return record_number >= 0 && record_number < kRegisterPlayers;
}

VisitRegister Decode(const RegisterBytes& bytes) {
  VisitRegister reg;
  reg.DateKey = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  for (int i = 0; i < kRegisterPlayers; ++i) reg.Visited[i] = bytes[2 + i];
  return reg;
}

RegisterBytes Encode(const VisitRegister& reg) {
  RegisterBytes bytes{};
  bytes[0] = static_cast<uint8_t>(reg.DateKey & 0xFF);
  bytes[1] = static_cast<uint8_t>(reg.DateKey >> 8);
  for (int i = 0; i < kRegisterPlayers; ++i) bytes[2 + i] = reg.Visited[i];
  return bytes;
}

// The register as a file holds it, with the file's attributes.
struct OnDisk {
  RegisterBytes bytes;
  struct stat st;
};

// The attributes are those the open found: the file was opened under the guard.
OnDisk ReadRegister(DosFile& file) {
  OnDisk disk;
  file.ReadAt(0, disk.bytes.data(), disk.bytes.size());
  disk.st = file.StatAtOpen();
  return disk;
}

// Two dates with one sum lie at least 27 days apart, so a register that holds today's
// key and was last written more than this long ago holds an old day's flags.
constexpr time_t kOldDaySeconds = 2 * 24 * 60 * 60;

// The register's age is judged on the clock that stamped it: the file server's, read from
// the mtime it gave the lock this run has just created beside it (sshfs keeps no ctime),
// so no offset between this machine's clock and the server's changes a day. A register
// linked onto another file system has no such neighbour and is judged on this machine's
// clock.
bool IsOldDay(const struct stat& reg) {
  struct stat lock;
  time_t now = WallClockSeconds();
  if (HeldLockStat(kRegisterFileName, lock) && lock.st_dev == reg.st_dev) now = lock.st_mtime;
  return now - reg.st_mtime > kOldDaySeconds;
}

// Whether the file's flags are those of the given day.
bool FlagsAreOf(const OnDisk& disk, Date day) {
  return Decode(disk.bytes).DateKey == DateKeyOf(day) && !IsOldDay(disk.st);
}

// The date `days` after date.
Date DayAfter(Date date, int days) {
  std::tm noon{};
  noon.tm_year = date.year - 1900;
  noon.tm_mon = date.month - 1;
  noon.tm_mday = date.day + days;
  noon.tm_hour = 12;
  time_t when = ::timegm(&noon);
  std::tm out{};
  ::gmtime_r(&when, &out);
  return Date{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday};
}

// Machines sharing the directory may disagree on the date (near midnight, or with a
// clock that is off). A run whose copy is of day D must not write D's key over a
// register that another machine has begun for a later day: that would wipe the later
// day's marks and let its players in again. A register holding the key of one of the two
// days after D, and not old by the age rule (so judged on the file server's clock, as
// every day is), holds such a later day.
bool HoldsLaterDay(const OnDisk& disk, Date ours) {
  for (int ahead = 1; ahead <= 2; ++ahead) {
    if (Decode(disk.bytes).DateKey == DateKeyOf(DayAfter(ours, ahead)) && !IsOldDay(disk.st)) {
      return true;
    }
  }
  return false;
}

// Where the register stands. A KELVARN.DAT that is a symbolic link to a file not made
// yet (a sysop keeping it elsewhere) is an absent register, made at the link's target.
struct RegisterPlace {
  std::string path;  // the register's own name
  bool exists = false;
  std::string create_at;  // where an absent register is created
  bool through_link = false;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a chain of links ends in, when that name is absent. An exclusive create never
// follows a link, so the register is created there by that name.
std::string DanglingTarget(std::string at) {
  for (int hop = 0; hop < 40; ++hop) {
    char target[PATH_MAX];
    ssize_t n = Sys().readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) FailFileOp(FileOp::Look, kRegisterFileName, errno);
    std::string next(target, static_cast<size_t>(n));
    if (next.empty()) FailFileOp(FileOp::Look, kRegisterFileName, ENOENT);
    if (next[0] != '/') next = DirectoryOf(at) + "/" + next;
    struct stat st;
    if (!LookUp(next, st, kRegisterFileName) || !S_ISLNK(st.st_mode)) return next;
    at = next;
  }
  FailFileOp(FileOp::Look, kRegisterFileName, ELOOP);
}

// path is the register's spelling from the guard's listing; one look decides whether it
// is there.
RegisterPlace FindRegister(const std::string& path) {
  RegisterPlace place;
  place.path = path;
  place.create_at = path;
  struct stat st;
  if (!LookUp(place.create_at, st, kRegisterFileName)) return place;
  if (S_ISLNK(st.st_mode)) {
    int result;
    do {
      result = Sys().stat(place.create_at.c_str(), &st);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      place.exists = true;
    } else if (errno == ENOENT) {
      place.create_at = DanglingTarget(place.create_at);
      place.through_link = true;
    } else {
      FailFileOp(FileOp::Look, kRegisterFileName, errno);
    }
    return place;
  }
  place.exists = true;
  return place;
}

// A register to be made through a link must have a place to be made: a target directory
// that is missing or not writable (a share not mounted) stops the run with the error a
// create there would give, before anybody is let in whose mark could not be kept.
void CheckRegisterCanBeMade(const RegisterPlace& place) {
  if (!place.through_link) return;
  if (Sys().access(DirectoryOf(place.create_at).c_str(), W_OK | X_OK) != 0) {
    FailFileOp(FileOp::Create, kRegisterFileName, errno);
  }
}


// An exclusive create answered with an error may still have been carried out: a server
// that made the file and then timed out, or a create sent again and answered EEXIST. The
// caller holds the guard and found no register just before, so an empty file there now
// is the one this create made; left, it would stop every later run with error 100.
void RemoveOwn(const std::string& path) {
  while (Sys().unlink(path.c_str()) != 0 && errno == EINTR) {
  }
}

void RemoveEmptyLeftByCreate(const std::string& path) {
  struct stat st;
  int result;
  do {
    result = Sys().lstat(path.c_str(), &st);
  } while (result != 0 && errno == EINTR);
  if (result == 0 && S_ISREG(st.st_mode) && st.st_size == 0) RemoveOwn(path);
}

// The caller holds the guard and has found no register. A register that this run
// created and could not write whole is removed again.
void CreateRegisterFile(const std::string& path, const RegisterBytes& bytes) {
  std::optional<DosFile> opened;
  try {
    opened.emplace(DosFile::OpenPath(path, kRegisterFileName, OpenMode::kCreateExclusive));
  } catch (const ModuleEnd&) {
    RemoveEmptyLeftByCreate(path);
    throw;
  }
  DosFile& file = *opened;
  try {
    file.Write(bytes.data(), bytes.size());
    file.Close();
  } catch (const ModuleEnd&) {
    RemoveOwn(path);
    throw;
  }
}

}  // namespace

Date LocalDateOf(time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Date Today() { return LocalDateOf(WallClockSeconds()); }

uint16_t DateKeyOf(Date date) {
  return static_cast<uint16_t>(date.year + date.month + date.day);
}

bool VisitedToday(VisitRegister& reg, int16_t RecordNumber, Date today) {
  if (!HasFlag(RecordNumber)) return true;
  VisitRegister loaded;
  // The guard is taken even when there is no register yet: a lock that could never be
  // taken (a directory in its place) then stops the run now, not after a visit whose
  // mark cannot be written.
  GuardHold guard(kRegisterFileName, false);
  RegisterPlace place = FindRegister(guard.path());
  std::optional<DosFile> file;
  if (place.exists) {
    // Opened for writing as well, so a register that could not take this run's mark
    // (read-only) stops the run at start-up instead of letting the player in again and
    // again.
    file.emplace(DosFile::OpenPath(place.path, kRegisterFileName, OpenMode::kReadWrite));
    OnDisk disk = ReadRegister(*file);
    if (FlagsAreOf(disk, today)) loaded = Decode(disk.bytes);
  } else {
    CheckRegisterCanBeMade(place);
  }
  guard.Release();
  // Only read: closed once the lock is gone, so other nodes wait for nothing more.
  if (file) file->Close();
  // Anything else is an old day (or no register yet): nobody has been in.
  if (loaded.DateKey != DateKeyOf(today)) {
    loaded.Visited.fill(0);
    loaded.DateKey = DateKeyOf(today);
  }
  loaded.is_loaded = true;
  loaded.day = today;
  reg = loaded;
  return reg.Visited[RecordNumber] != 0;
}

void MarkVisited(VisitRegister& reg, int16_t RecordNumber, Date today) {
  if (!reg.is_loaded || !HasFlag(RecordNumber)) return;
  std::optional<GuardHold> guard;
  if (!Mutated(Mutation::kMarkWithoutGuard)) guard.emplace(kRegisterFileName, false);
  VisitRegister base = reg;
  RegisterPlace place = FindRegister(guard ? guard->path() : ResolveName(kRegisterFileName));
  if (!place.exists) {
    base.Visited[RecordNumber] = 1;
    CreateRegisterFile(place.create_at, Encode(base));
  } else {
    DosFile file = DosFile::OpenPath(place.path, kRegisterFileName, OpenMode::kReadWrite);
    OnDisk disk = ReadRegister(file);
    // The file is the base while it holds the day this run began in, or a day another
    // node has started since; otherwise it is an old day and the copy in memory,
    // cleared at start-up, is the base.
    if (FlagsAreOf(disk, reg.day) || FlagsAreOf(disk, today)) {
      VisitRegister on_disk = Decode(disk.bytes);
      base.DateKey = on_disk.DateKey;
      base.Visited = on_disk.Visited;
    } else if (HoldsLaterDay(disk, reg.day)) {
      // Our day is over for the register: this visit's mark belongs to no day it keeps.
      file.Close();
      if (guard) guard->Release();
      return;
    }
    base.Visited[RecordNumber] = 1;
    RegisterBytes bytes = Encode(base);
    file.WriteOver(0, bytes.data(), bytes.size(), disk.bytes.data());
    if (disk.st.st_size > static_cast<off_t>(kRegisterSize)) {
      file.TruncateAfterWriteOver(kRegisterSize);
    }
    file.Close();
  }
  if (guard) guard->Release();
  reg = base;
}
