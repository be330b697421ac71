// DOS-style error numbers for failed file operations, and the error report.
//
// A failed file operation is never returned to the caller: it is reported (the number,
// the operation and the file) and ends the program with the number as its exit code.
#pragma once

#include <string>
#include <string_view>

#include "hostio/scoped_seam.h"

// Look: an lstat or a directory read that finds out whether a name is there.
enum class FileOp { Open, Create, Read, Write, Seek, Close, Delete, Rename, Lock, Look };

// DOS numbers this build gives.
namespace dos {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kInsufficientMemory = 8;
constexpr int kNotSameDevice = 17;
constexpr int kLockViolation = 33;
constexpr int kReadFault = 100;
constexpr int kWriteFault = 101;
constexpr int kInvalidNumber = 106;
}  // namespace dos

// The number for an errno value returned by an operation of the given kind. EIO and
// errors without a DOS name are 100 for a read, 101 for a write and 5 for anything else
// (a look, a create, a delete, a rename, a close that wrote nothing). A close after a
// write is a write.
int DosErrorNumber(int errno_value, FileOp op);

// The report text, for example "Error 2 opening player.dat (file not found)".
std::string ErrorReportText(int dos_number, FileOp op, std::string_view file);

// Reports and ends the program with exit code dos_number; a note is added to the end
// of the report as it stands (" (not undone)").
[[noreturn]] void FailDos(int dos_number, FileOp op, std::string_view file,
                          std::string_view note = {});
// Maps errno_value first.
[[noreturn]] void FailFileOp(FileOp op, std::string_view file, int errno_value);

// "Error 8 (insufficient memory)": what an allocation that failed, or any other exception
// that escaped, is reported as. Reports through the sink; a sink that fails in turn (it
// may need memory too) leaves the fixed text on standard error.
constexpr std::string_view kInsufficientMemoryReport = "Error 8 (insufficient memory)";
void ReportInsufficientMemory();

// Where reports go: report(context, text). The default writes the text and a line end to
// standard error; the door layer replaces it, with its run as the context, so that the
// sysop's screen shows the report too. A sink without `report` puts the default back;
// the sink replaced is returned.
struct ErrorReportSink {
  void (*report)(void* context, const std::string& text) = nullptr;
  void* context = nullptr;
};
ErrorReportSink SetErrorReportSink(ErrorReportSink sink);
// Tests: a sink of their own for one scope.
using ScopedErrorReportSink = ScopedSeam<ErrorReportSink, SetErrorReportSink>;
void WriteReportToStderr(const std::string& text);
// The default sink: WriteReportToStderr, context unused.
void ReportToStderr(void* context, const std::string& text);
