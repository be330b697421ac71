/*
 * Loops because write may take only part of the bytes; a zero return ends it too.
 */
#include "hostio/stderr_text.h"

#include <cerrno>
#include <unistd.h>

void WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}
