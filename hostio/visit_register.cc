#include "hostio/visit_register.h"

#include <ctime>
#include <string>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_syscalls.h"
#include "hostio/file_guard.h"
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

// The register as a file holds it, with its last change.
struct OnDisk {
  RegisterBytes bytes;
  time_t changed;
};

OnDisk ReadRegister(DosFile& file) {
  OnDisk disk;
  file.ReadAt(0, disk.bytes.data(), disk.bytes.size());
  disk.changed = file.Stat().st_mtime;
  return disk;
}

// Whether the file's flags are those of the given day: its key, and a last change not
// before that day.
bool FlagsAreOf(const OnDisk& disk, Date day) {
  return Decode(disk.bytes).DateKey == DateKeyOf(day) && !(LocalDateOf(disk.changed) < day);
}

// The caller holds the guard. Opened for writing as well, so a register that could not
// take this run's mark (read-only) stops the run at start-up instead of letting the
// player in again and again.
OnDisk ReadRegisterFile() {
  DosFile file = DosFile::Open(kRegisterFileName, OpenMode::kReadWrite);
  OnDisk disk = ReadRegister(file);
  file.Close();
  return disk;
}

// The caller holds the guard and has found no register. A register that this run
// created and could not write whole is removed again.
void CreateRegisterFile(const RegisterBytes& bytes) {
  DosFile file = DosFile::Open(kRegisterFileName, OpenMode::kCreateExclusive);
  std::string path = ResolveName(kRegisterFileName);
  try {
    file.Write(bytes.data(), bytes.size());
    file.Close();
  } catch (const ModuleEnd&) {
    Sys().unlink(path.c_str());
    throw;
  }
}

}  // namespace

Date LocalDateOf(time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Date Today() { return LocalDateOf(std::time(nullptr)); }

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
  if (FileExists(kRegisterFileName)) {
    OnDisk disk = ReadRegisterFile();
    if (FlagsAreOf(disk, today)) loaded = Decode(disk.bytes);
  }
  guard.Release();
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
  GuardHold guard(kRegisterFileName, false);
  VisitRegister base = reg;
  if (!FileExists(kRegisterFileName)) {
    base.Visited[RecordNumber] = 1;
    CreateRegisterFile(Encode(base));
  } else {
    DosFile file = DosFile::Open(kRegisterFileName, OpenMode::kReadWrite);
    OnDisk disk = ReadRegister(file);
    // The file is the base while it holds the day this run began in, or a day another
    // node has started since; otherwise it is an old day and the copy in memory,
    // cleared at start-up, is the base.
    if (FlagsAreOf(disk, reg.day) || FlagsAreOf(disk, today)) {
      VisitRegister on_disk = Decode(disk.bytes);
      base.DateKey = on_disk.DateKey;
      base.Visited = on_disk.Visited;
    }
    base.Visited[RecordNumber] = 1;
    RegisterBytes bytes = Encode(base);
    file.WriteOver(0, bytes.data(), bytes.size(), disk.bytes.data());
    if (file.Size() > static_cast<off_t>(kRegisterSize)) {
      file.TruncateAfterWriteOver(kRegisterSize, 0, disk.bytes.data(), disk.bytes.size());
    }
    file.Close();
  }
  guard.Release();
  reg = base;
}
