#include "installer/module_list.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "hostio/dos_error.h"
#include "hostio/dos_file.h"
#include "hostio/end_module.h"
#include "hostio/file_syscalls.h"
#include "hostio/names.h"
#include "hostio/text_lines.h"
#include "installer/list_turn.h"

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

void InstallIntoExistingList();

// False when another installer made the list in the meantime. One that opens the new
// list before this one's turn is taken may take the turn and write first: then this
// entry goes after its, still within this turn.
bool InstallIntoNewList() {
  std::optional<DosFile> list = DosFile::CreateIfAbsent(kModuleListName);
  if (!list) return false;
  TakeTurnOnNewList(list->fd());
  if (list->Stat().st_size > 0) {
    InstallIntoExistingList();
    return true;
  }
  std::string path = ResolveName(kModuleListName);
  try {
    list->Write(EntryBytes());
    list->Close();
  } catch (const ModuleEnd&) {
    // There was no list before; a list holding half an entry would be worse than none.
    RemoveQuietly(path);
    throw;
  }
  return true;
}

// In the order the game gives: the list is cut at its first Ctrl-Z before anything is
// written, then the entry goes on in one write. A kill at any moment leaves the old
// list's text (what followed its Ctrl-Z was never part of it) or the new list, never
// dead text after the Ctrl-Z come alive behind the entry. The list is written in place,
// so it keeps its inode, owner, mode and any link to it. A write or a close that fails
// cuts the list back to where its text ended.
void InstallIntoExistingList() {
  // Opened for writing first, so that a read-only list or a directory is refused before
  // anything else happens.
  DosFile list = DosFile::Open(kModuleListName, OpenMode::kAppend);
  EntryAppend plan = PlanEntryAppend(ReadWholeFile(kModuleListName));
  const off_t text_end = static_cast<off_t>(plan.write_at);
  if (list.Size() > text_end) list.Truncate(text_end);
  list.WriteAtEnd(text_end, plan.bytes);
  list.Close();
}

// A plain old work file from an earlier run is replaced; anything else of that name (a
// directory, a link that could point anywhere, a device, a pipe) was put there by
// someone on purpose and is refused. Created exclusively, so that nothing which appears
// meanwhile is followed or emptied.
DosFile OpenNewWorkFile() {
  std::string old = ResolveName(kWorkFileName);
  struct stat st;
  if (Sys().lstat(old.c_str(), &st) == 0) {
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
    result = Sys().fsync(file.fd());
  } while (result != 0 && errno == EINTR);
  if (result != 0) FailFileOp(FileOp::Write, file.name(), errno);
}

// The path the rewritten list is renamed to. A list that is a symbolic link (say to a
// list shared by several game directories) is replaced at the link's target, so the
// link stays and the file that install appended to is the one that loses the entry.
std::string ListReplacementPath() {
  std::string path = ResolveName(kModuleListName);
  struct stat st;
  if (!LookUp(path, st, kModuleListName) || !S_ISLNK(st.st_mode)) return path;
  char target[PATH_MAX];
  if (!Sys().realpath(path.c_str(), target)) FailFileOp(FileOp::Rename, kModuleListName, errno);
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
  (void)Sys().fsync(fd);
  ::close(fd);
}

// The new list is the old one without the entry, so it is the sysop's file as the old
// one was: the same mode, and, when root runs the removal, the same owner and group (a
// list the BBS user could write before must stay writable to it).
void TakeModeAndOwnerOf(const std::string& list_path, DosFile& work) {
  struct stat list;
  if (Sys().stat(list_path.c_str(), &list) != 0) FailFileOp(FileOp::Look, kModuleListName, errno);
  if (::geteuid() == 0 && ::fchown(work.fd(), list.st_uid, list.st_gid) != 0) {
    FailFileOp(FileOp::Write, kWorkFileName, errno);
  }
  if (::fchmod(work.fd(), list.st_mode & 07777) != 0) {
    FailFileOp(FileOp::Write, kWorkFileName, errno);
  }
}

constexpr std::string_view kListKeptInWorkFile = " (the new list is kept in temp)";

// One rename replaces the list, so there is never a moment without one, on a local
// disk. An SMB client renames over as a delete and a rename, and can fail after the
// delete: then the work file holds the only copy of the list's text. So it is deleted
// only while the old list is still there; otherwise the rename is tried once more, and
// if that fails too, "temp" is kept and the report says so. A read-only list is refused
// with 5 before anything is replaced.
void ReplaceList(const std::string& work_path, const std::string& target) {
  if (IsReadOnly(target)) {
    RemoveQuietly(work_path);
    FailDos(dos::kAccessDenied, FileOp::Rename, kModuleListName);
  }
  if (Sys().rename(work_path.c_str(), target.c_str()) == 0) return;
  int rename_errno = errno;
  struct stat st;
  if (LookUp(target, st, kModuleListName)) {
    RemoveQuietly(work_path);
    FailFileOp(FileOp::Rename, kWorkFileName, rename_errno);
  }
  if (Sys().rename(work_path.c_str(), target.c_str()) == 0) return;
  FailDos(DosErrorNumber(errno, FileOp::Rename), FileOp::Rename, kWorkFileName,
          kListKeptInWorkFile);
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
  {
    ListTurn turn;
    if (turn.held() || FileExists(kModuleListName)) return InstallIntoExistingList();
    if (InstallIntoNewList()) return;
  }
  // Another installer made the list just now: this entry goes after what it wrote.
  ListTurn turn;
  InstallIntoExistingList();
}

void UninstallEntry() {
  // The work file is made, filled and renamed over the list within one turn, so no
  // other installer's work file or rename can meet it.
  ListTurn turn;
  DosFile work = OpenNewWorkFile();
  std::string work_path = ResolveName(kWorkFileName);
  // No list to read (a removal chosen while Install was offered) leaves the empty work
  // file behind: nothing of the list is in it, so it can mislead no one.
  std::string list_bytes = ReadWholeFile(kModuleListName);
  std::string target = ListReplacementPath();
  try {
    work.Write(ListWithoutEntries(list_bytes));
    TakeModeAndOwnerOf(target, work);
    FlushToDisk(work);
    work.Close();
  } catch (const ModuleEnd&) {
    // The list is unchanged; a part or a whole copy of it is not left lying about.
    RemoveQuietly(work_path);
    throw;
  }
  ReplaceList(work_path, target);
  FlushDirectoryOf(target);
  DeleteIfExists(kRegisterFileName);
}
