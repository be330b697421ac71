// What the host layer calls back while the run is connected: its error reports and
// notices, put on the sysop's screen through the output path, and its lock step, which
// waits through the run's wait.
#include "door/kit.h"
#include "hostio/dos_error.h"
#include "hostio/file_guard.h"
#include "hostio/local_notice.h"

void DoorKit::ShowErrorReport(const std::string& text) {
  NoteEnd("The visit ended with an error: " + text, EndKind::kError, 0, text);
  LocalLine(text);
  if (console_is_own_terminal) {
    held_reports.push_back(text);
  } else {
    WriteReportToStderr(text);
  }
}

// The one notice is a missing shared file, after which the run ends.
void DoorKit::ShowLocalNotice(const std::string& line) {
  JournalNoteEnd(journal, {EndKind::kMissingFile, 0, line});
  LocalLine(line);
}

void DoorKit::ErrorReportHook(void* context, const std::string& text) {
  static_cast<DoorKit*>(context)->ShowErrorReport(text);
}

void DoorKit::LocalNoticeHook(void* context, const std::string& line) {
  static_cast<DoorKit*>(context)->ShowLocalNotice(line);
}

void DoorKit::GuardWaitHook(void* context, int watch_fd, int timeout_ms) {
  static_cast<DoorKit*>(context)->GuardWait(watch_fd, timeout_ms);
}

// The host layer's sinks report to this run while it is connected.
void DoorKit::InstallSinks() {
  SetErrorReportSink({ErrorReportHook, this});
  SetLocalNoticeSink({LocalNoticeHook, this});
  SetGuardWait({GuardWaitHook, this});
}

void DoorKit::RemoveSinks() {
  SetErrorReportSink({});
  SetLocalNoticeSink({});
  SetGuardWait({});
}
