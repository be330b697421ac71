// Driving the module (or a floor) as a caller would, for the benchmarks: on a
// pseudo-terminal that is the program's standard input/output and controlling terminal,
// in a scratch game directory, Enter answered at every prompt.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

using BenchClock = std::chrono::steady_clock;

struct DrivenRun {
  bool ok = false;
  double ms = 0;
  std::string screen;  // what the caller received
  int keys = 0;        // prompts answered
  int exit_code = -1;
};

double Median(std::vector<double> values);
double MsSince(BenchClock::time_point from);

// Whether the caller's screen ends in a prompt: a question's "] " or the "<MORE>" pause.
bool EndsInPrompt(std::string_view screen);
// The end of the first prompt in what the caller has received, or npos.
size_t FirstPromptEnd(std::string_view screen);

// A program started on a pseudo-terminal of its own.
struct Caller {
  Pty pty;
  pid_t pid = -1;
  BenchClock::time_point started;
  std::string screen;
  size_t answered_at = 0;
  int keys = 0;
  std::string answers;  // the keys for the first prompts, in turn; Enter after them
};
// Starts program in cwd. KELVARN.DAT is not touched here.
void StartCaller(Caller& caller, const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, int stderr_fd = -1);
enum class Arrival { kData, kHangUp, kQuiet };
// Reads what has arrived on the caller's side.
Arrival ReadSome(Caller& caller, int timeout_ms);
// Answers the next key (Enter when none is left) when the screen has come to a new prompt.
void AnswerPrompt(Caller& caller);
// Waits for the end (killed after the bound) and gives the exit code.
int ReapCaller(Caller& caller);

// Spawn to the arrival of the first prompt; the terminal is then hung up.
DrivenRun RunToFirstPrompt(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, int stderr_fd = -1);
// Spawn to exit, answers (Enter when none is left) at every prompt.
DrivenRun RunWholeVisit(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd, int stderr_fd = -1,
                        std::string_view answers = {});

// A program built beside the benchmarks; ends the benchmark when it is missing.
std::string RequireBuilt(std::string_view name);
