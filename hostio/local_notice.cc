#include "hostio/local_notice.h"

#include "hostio/stderr_text.h"

namespace {

LocalNoticeSink g_notice_sink = WriteNoticeToStderr;

}  // namespace

void LocalNotice(std::string_view line) { g_notice_sink(std::string(line)); }

void SetLocalNoticeSink(LocalNoticeSink sink) {
  g_notice_sink = sink ? sink : WriteNoticeToStderr;
}

void WriteNoticeToStderr(const std::string& line) { WriteStderr(line + "\n"); }
