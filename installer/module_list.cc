#include "installer/module_list.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/names.h"
#include "hostio/text_lines.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string EntryBytes() {
  std::string bytes;
  bytes.append(kProgramLine).append(kLineEnd);
  bytes.append(kTitleLine).append(kLineEnd);
  return bytes;
}

// Cleanup after a failure that has already been reported: a second failure here must
// not replace the first report or its exit code.
void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

void InstallIntoNewList() {
  DosFile list = DosFile::Open(kModuleListName, OpenMode::kCreateExclusive);
  std::string path = ResolveName(kModuleListName);
  try {
    list.Write(EntryBytes());
    list.Close();
  } catch (const ModuleEnd&) {
    // There was no list before; a list holding half an entry would be worse than none.
    RemoveQuietly(path);
    throw;
  }
}

void InstallIntoExistingList() {
  // Opened for writing first, so that a read-only list or a directory is refused before
  // anything else happens.
  DosFile list = DosFile::Open(kModuleListName, OpenMode::kAppend);
  EntryAppend plan = PlanEntryAppend(ReadWholeFile(kModuleListName));
  try {
    list.Seek(static_cast<off_t>(plan.write_at));
    list.Write(plan.bytes);
    list.Truncate(static_cast<off_t>(plan.write_at + plan.bytes.size()));
    list.Close();
  } catch (const ModuleEnd&) {
    // Cut back to where the text ended: the list reads as it did, with no torn entry
    // that a later append would run into. Only what followed a Ctrl-Z, which was no
    // part of the text, is gone.
    if (list.fd() >= 0) (void)::ftruncate(list.fd(), static_cast<off_t>(plan.write_at));
    throw;
  }
}

// A plain old work file from an earlier run is replaced; anything else of that name (a
// directory, a link that could point anywhere, a device, a pipe) was put there by
// someone on purpose and is refused. Created exclusively, so that nothing which appears
// meanwhile is followed or emptied.
DosFile OpenNewWorkFile() {
  std::string old = ResolveName(kWorkFileName);
  struct stat st;
  if (::lstat(old.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || IsReadOnly(old)) {
      FailDos(dos::kAccessDenied, FileOp::Create, kWorkFileName);
    }
    DeleteFile(kWorkFileName);
  }
  return DosFile::Open(kWorkFileName, OpenMode::kCreateExclusive);
}

void FlushToDisk(DosFile& file) {
  int result;
  do {
    result = ::fsync(file.fd());
  } while (result != 0 && errno == EINTR);
  if (result != 0) FailFileOp(FileOp::Write, file.name(), errno);
}

// The path the rewritten list is renamed to. A list that is a symbolic link (say to a
// list shared by several game directories) is replaced at the link's target, so the
// link stays and the file that install appended to is the one that loses the entry.
std::string ListReplacementPath() {
  std::string path = ResolveName(kModuleListName);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return std::string(kModuleListName);
  }
  char target[PATH_MAX];
  if (!::realpath(path.c_str(), target)) FailFileOp(FileOp::Rename, kModuleListName, errno);
  return target;
}

// Once the rename is done the new list is complete and its data is on disk; flushing the
// directory only makes the rename itself durable sooner. If that flush fails, a crash
// could at worst bring back the old list, whole, so a failure here is not reported.
void FlushDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0               ? std::string("/")
                                               : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool IsProgramLine(std::string_view line) {
  return UpperCase(line.substr(0, kMaxTextLength)).find(kProgramLine) != std::string::npos;
}

bool ListHasProgramLine(std::string_view list_bytes) {
  TextLines lines(list_bytes);
  while (!lines.AtEnd()) {
    if (IsProgramLine(lines.ReadLine())) return true;
  }
  return false;
}

std::string ListWithoutEntries(std::string_view list_bytes) {
  TextLines lines(list_bytes);
  std::string kept;
  while (!lines.AtEnd()) {
    std::string line = lines.ReadLine();
    if (IsProgramLine(line)) {
      // The line after a program line is its title line, whatever it holds.
      if (!lines.AtEnd()) lines.SkipLine();
      continue;
    }
    kept.append(line).append(kLineEnd);
  }
  return kept;
}

EntryAppend PlanEntryAppend(std::string_view list_bytes) {
  EntryAppend plan;
  // The entry takes the place of the first Ctrl-Z wherever it stands: written after it,
  // the entry would be no part of the text the host reads.
  size_t ctrl_z = list_bytes.find(kCtrlZ);
  plan.write_at = ctrl_z == std::string_view::npos ? list_bytes.size() : ctrl_z;
  // A last line without its line end gets one, so that the entry begins a line.
  if (!EndsWithLineEnd(list_bytes)) plan.bytes.append(kLineEnd);
  plan.bytes += EntryBytes();
  return plan;
}

bool EntryPresent() {
  if (!FileExists(kModuleListName)) return false;
  return ListHasProgramLine(ReadWholeFile(kModuleListName));
}

void InstallEntry() {
  if (FileExists(kModuleListName)) {
    InstallIntoExistingList();
  } else {
    InstallIntoNewList();
  }
}

void UninstallEntry() {
  DosFile work = OpenNewWorkFile();
  std::string work_path = ResolveName(kWorkFileName);
  // No list to read (a removal chosen while Install was offered) leaves the empty work
  // file behind: nothing of the list is in it, so it can mislead no one.
  std::string list_bytes = ReadWholeFile(kModuleListName);
  std::string target = ListReplacementPath();
  try {
    work.Write(ListWithoutEntries(list_bytes));
    FlushToDisk(work);
    work.Close();
    // One rename replaces the list, so there is never a moment without one. A read-only
    // list is refused here with 5, before anything is replaced.
    RenameFile(kWorkFileName, target);
  } catch (const ModuleEnd&) {
    // The list is unchanged; a part or a whole copy of it is not left lying about.
    RemoveQuietly(work_path);
    throw;
  }
  FlushDirectoryOf(target);
  DeleteIfExists(kVisitRegisterName);
}
