// Running an installer operation that may end the program, with its error reports
// captured instead of printed.
#pragma once

#include <functional>
#include <string>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"

inline std::string& CapturedReports() {
  static std::string reports;
  return reports;
}

inline void CaptureReports() {
  CapturedReports().clear();
  SetErrorReportSink([](const std::string& text) { CapturedReports() += text + "\n"; });
}

inline void StopCapturingReports() { SetErrorReportSink(nullptr); }

// The exit code the operation ends the program with, or -1 when it returns.
inline int EndCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ModuleEnd& end) {
    return end.exit_code;
  }
  return -1;
}
