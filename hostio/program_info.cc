/*
 * Builds the whole answer as one string, then writes it straight to the descriptor, so a failed
 * write shows at once in the exit code instead of waiting in a stdio buffer.
 */
#include "hostio/program_info.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "hostio/dos_error.h"

#ifndef KELVARN_BUILD_VERSION
#error "KELVARN_BUILD_VERSION comes from project() in CMakeLists.txt"
#endif
#ifndef KELVARN_MAN_SECTION
#error "KELVARN_MAN_SECTION comes from the install layout chosen in CMakeLists.txt"
#endif

namespace {

bool WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write, say 10 of 30 bytes, leaves the last 20 for the next pass.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view BuildVersion() { return KELVARN_BUILD_VERSION; }

std::string_view ManSection() { return KELVARN_MAN_SECTION; }

int AnswerInfoRequest(int argc, char** argv, std::string_view program, std::string_view help) {
  // Without this check argv[1] could be null, which a string_view cannot be built from.
  if (argc < 2) return -1;
  std::string_view word = argv[1];
  std::string text;
  if (word == "--help") {
    text = std::string(help) + "See " + std::string(program) + "(" + std::string(ManSection()) +
           ").\n";
  } else if (word == "--version") {
    text = std::string(program) + " " + std::string(BuildVersion()) + "\n";
  } else {
    return -1;
  }
  if (WriteStdout(text)) return 0;
  // Part of the text may already be out when this report is made.
  WriteReportToStderr(ErrorReportText(dos::kWriteFault, FileOp::Write, "standard output"));
  return dos::kWriteFault;
}
