/*
 * Turns a failed file operation into one line of report text and a program exit. An errno value is
 * first mapped to a DOS number; that number picks the wording and becomes the exit code. Reports
 * leave through one global sink, which callers can swap. Running out of memory is reported by a
 * separate path that returns to its caller instead of ending the program.
 */
#include "hostio/dos_error.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "hostio/end_module.h"
#include "hostio/stderr_text.h"

namespace {

// The report pointer is never null, because SetErrorReportSink puts the default in place of a null
// one; the calls below rely on that.
ErrorReportSink g_sink = {ReportToStderr, nullptr};

const char* Verb(FileOp op) {
  switch (op) {
    case FileOp::Open: return "opening";
    case FileOp::Create: return "creating";
    case FileOp::Read: return "reading";
    case FileOp::Write: return "writing";
    case FileOp::Seek: return "seeking in";
    case FileOp::Close: return "closing";
    case FileOp::Delete: return "deleting";
    case FileOp::Rename: return "renaming";
    case FileOp::Lock: return "locking";
    case FileOp::Look: return "looking up";
  }
  return "using";
}

const char* Meaning(int number) {
  switch (number) {
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "path not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    case dos::kInvalidHandle: return "invalid file handle";
    case dos::kInsufficientMemory: return "insufficient memory";
    case dos::kNotSameDevice: return "not same device";
    case dos::kLockViolation: return "lock never cleared";
    case dos::kReadFault: return "disk read error";
    case dos::kWriteFault: return "disk write error";
    case dos::kInvalidNumber: return "invalid numeric format";
  }
  return "error";
}

}  // namespace

int DosErrorNumber(int errno_value, FileOp op) {
  switch (errno_value) {
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return dos::kAccessDenied;
    case EBADF: return dos::kInvalidHandle;
    case EXDEV: return dos::kNotSameDevice;
    // These give 101 whatever the operation: a create on a full disk is a write fault, while a
    // create that meets EIO falls through to 5.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dos::kWriteFault;
    default: break;
  }
  if (op == FileOp::Read) return dos::kReadFault;
  if (op == FileOp::Write) return dos::kWriteFault;
  return dos::kAccessDenied;
}

std::string ErrorReportText(int dos_number, FileOp op, std::string_view file) {
  std::string text = "Error " + std::to_string(dos_number) + " " + Verb(op) + " ";
  text.append(file);
  text += " (";
  text += Meaning(dos_number);
  text += ")";
  return text;
}

void FailDos(int dos_number, FileOp op, std::string_view file, std::string_view note) {
  // The report must go out before EndModule, which does not return. The text is a temporary, so a
  // sink that keeps it must copy it.
  g_sink.report(g_sink.context, ErrorReportText(dos_number, op, file).append(note));
  EndModule(dos_number);
}

void FailFileOp(FileOp op, std::string_view file, int errno_value) {
  FailDos(DosErrorNumber(errno_value, op), op, file);
}

void ReportInsufficientMemory() {
  try {
    // Building this string can itself throw when memory is short, so it belongs inside the try.
    g_sink.report(g_sink.context, std::string(kInsufficientMemoryReport));
  } catch (...) {
    // Two writes, because joining the text and line end would need an allocation.
    WriteStderr(kInsufficientMemoryReport);
    WriteStderr("\n");
  }
}

ErrorReportSink SetErrorReportSink(ErrorReportSink sink) {
  ErrorReportSink replaced = g_sink;
  g_sink = sink.report != nullptr ? sink : ErrorReportSink{ReportToStderr, nullptr};
  return replaced;
}

void WriteReportToStderr(const std::string& text) { WriteStderr(text + "\n"); }

void ReportToStderr(void*, const std::string& text) { WriteReportToStderr(text); }
