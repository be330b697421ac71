/*
 * Routes each line through one process-wide sink that can be replaced, standard error at first.
 */
#include "hostio/local_notice.h"

#include "hostio/stderr_text.h"

namespace {

LocalNoticeSink g_notice_sink = WriteNoticeToStderr;

}  // namespace

void LocalNotice(std::string_view line) { g_notice_sink(std::string(line)); }

LocalNoticeSink SetLocalNoticeSink(LocalNoticeSink sink) {
  LocalNoticeSink replaced = g_notice_sink;
  // Null selects the default, so LocalNotice can call the sink unchecked.
  g_notice_sink = sink ? sink : WriteNoticeToStderr;
  return replaced;
}

void WriteNoticeToStderr(const std::string& line) { WriteStderr(line + "\n"); }
