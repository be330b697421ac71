#include "hostio/local_notice.h"

#include <cerrno>
#include <unistd.h>

namespace {

LocalNoticeSink g_notice_sink = WriteNoticeToStderr;

}  // namespace

void LocalNotice(std::string_view line) { g_notice_sink(std::string(line)); }

void SetLocalNoticeSink(LocalNoticeSink sink) {
  g_notice_sink = sink ? sink : WriteNoticeToStderr;
}

void WriteNoticeToStderr(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
