// The installer's console: the sysop's terminal on standard output and standard input.
//
// Output is ANSI: clearing is ESC[2J ESC[H, a colour is ESC[0;3Xm (0-7) or ESC[1;3Xm
// (8-15) and is sent on every request, even for the colour in force; a line end is LF.
// Bytes are written at once, unbuffered, so a failure is seen by the operation that
// caused it. Input is never echoed here: the terminal does that.
//
// Input arrives in lines as a terminal delivers them: LF, CR LF or a lone CR ends a line,
// and a last line without its end counts at end of input.
//
// A failed write ends the program with error 101, a failed read or end of input while a
// line is wanted with 100 (each with an error report).
#pragma once

#include <string>
#include <string_view>

void ConsoleClear();
// PC palette number 0..15, foreground only.
void ConsoleSetColor(int color);
void ConsoleWrite(std::string_view text);
void ConsoleLineEnd();
// The next line without its end; at most its first 255 characters are kept.
std::string ConsoleReadLine();

// Puts the terminal's colours back (ESC[0m) when the output is a terminal, so that the
// shell after the installer is not left green. A best effort: a failure here changes
// neither the exit code nor the report.
void ConsoleResetColor();
// The same on SIGHUP, the ending signals and the fault signals (hostio/signal_sets.h),
// which then end the program as they would have: the menu has nothing to save, and a
// terminal left in the menu's colours is all a signal could leave behind.
void ResetColorOnEndingSignals();

// Points the console at other descriptors and forgets any buffered input (tests).
void ConsoleUseFds(int input_fd, int output_fd);
// Tests: the console on other descriptors for one scope; at its end it is pointed back
// at the ones it had, its buffered input forgotten.
class ScopedConsoleFds {
 public:
  ScopedConsoleFds(int input_fd, int output_fd);
  ~ScopedConsoleFds();
  ScopedConsoleFds(const ScopedConsoleFds&) = delete;
  ScopedConsoleFds& operator=(const ScopedConsoleFds&) = delete;

 private:
  int input_fd_;
  int output_fd_;
};
