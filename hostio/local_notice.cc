/*
 * Sends each notice to one process-wide sink, which is standard error until SetLocalNoticeSink
 * swaps it.
 */
#include "hostio/local_notice.h"

#include "hostio/stderr_text.h"

namespace {

void NoticeToStderr(void*, const std::string& line) { WriteNoticeToStderr(line); }

LocalNoticeSink g_notice_sink = {NoticeToStderr, nullptr};

}  // namespace

void LocalNotice(std::string_view line) { g_notice_sink.show(g_notice_sink.context, std::string(line)); }

LocalNoticeSink SetLocalNoticeSink(LocalNoticeSink sink) {
  LocalNoticeSink replaced = g_notice_sink;
  // The fallback keeps show non-null, so LocalNotice can call it without a check.
  g_notice_sink = sink.show != nullptr ? sink : LocalNoticeSink{NoticeToStderr, nullptr};
  return replaced;
}

void WriteNoticeToStderr(const std::string& line) { WriteStderr(line + "\n"); }
