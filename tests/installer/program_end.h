// Running an installer operation that may end the program, with its error reports
// captured instead of printed.
#pragma once

#include <string>

#include "hostio/dos_error.h"
#include "hostio/end_module.h"
#include "tests/support/in_scratch_dir.h"

inline std::string& CapturedReports() {
  static std::string reports;
  return reports;
}

inline void CaptureReport(void*, const std::string& text) { CapturedReports() += text + "\n"; }

// Reports land in CapturedReports, emptied first, while it lives.
class ScopedCapturedReports {
 public:
  ScopedCapturedReports() { CapturedReports().clear(); }

 private:
  ScopedErrorReportSink sink_{{CaptureReport, nullptr}};
};
