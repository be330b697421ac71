#include "hostio/visit_register.h"

#include <ctime>
#include <string>
#include <unistd.h>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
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

// The first record of an existing register; the caller holds the guard. It is opened
// for writing as well, so a register that could not take this run's mark (read-only)
// stops the run at start-up instead of letting the player in again and again.
VisitRegister ReadRegisterFile() {
  RegisterBytes bytes;
  DosFile file = DosFile::Open(kRegisterFileName, OpenMode::kReadWrite);
  file.ReadExact(bytes.data(), bytes.size());
  file.Close();
  return Decode(bytes);
}

// Removes the temporary file unless it was renamed into place, whatever way the write
// ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name) : name_(std::move(name)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(ResolveName(name_).c_str());
  }
  const std::string& name() const { return name_; }
  void Kept() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// The caller holds the guard. The temporary file is created with O_EXCL, so an entry
// that someone planted under its name is never written through.
void ReplaceRegisterFile(const VisitRegister& reg) {
  RegisterBytes bytes = Encode(reg);
  TemporaryFile temp(std::string(kRegisterFileName) + "." + std::to_string(::getpid()));
  DosFile file = DosFile::Open(temp.name(), OpenMode::kCreateExclusive);
  file.Write(bytes.data(), bytes.size());
  file.Close();
  RenameFile(temp.name(), kRegisterFileName);
  temp.Kept();
}

}  // namespace

Date Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

uint16_t DateKeyOf(Date date) {
  return static_cast<uint16_t>(date.year + date.month + date.day);
}

bool VisitedToday(VisitRegister& reg, int16_t RecordNumber, Date today) {
  if (!HasFlag(RecordNumber)) return true;
  VisitRegister loaded;
  if (FileExists(kRegisterFileName)) {
    GuardHold guard(kRegisterFileName, false);
    loaded = ReadRegisterFile();
    guard.Release();
  } else {
    loaded.DateKey = kNoDateKey;
  }
  uint16_t key = DateKeyOf(today);
  if (loaded.DateKey != key) {
    loaded.Visited.fill(0);
    loaded.DateKey = key;
  }
  loaded.is_loaded = true;
  reg = loaded;
  return reg.Visited[RecordNumber] != 0;
}

void MarkVisited(VisitRegister& reg, int16_t RecordNumber, Date today) {
  if (!reg.is_loaded || !HasFlag(RecordNumber)) return;
  GuardHold guard(kRegisterFileName, false);
  // The file on disk is the base while it holds the day this run began in, or the day
  // another node has started since; otherwise it is an old day and the copy in memory,
  // cleared at start-up, is the base.
  VisitRegister base = reg;
  if (FileExists(kRegisterFileName)) {
    VisitRegister on_disk = ReadRegisterFile();
    if (on_disk.DateKey == reg.DateKey || on_disk.DateKey == DateKeyOf(today)) {
      base.DateKey = on_disk.DateKey;
      base.Visited = on_disk.Visited;
    }
  }
  base.Visited[RecordNumber] = 1;
  ReplaceRegisterFile(base);
  guard.Release();
  reg = base;
}
