// What each program says about itself when asked on its command line: "--help" and
// "--version", as the first argument and spelled exactly so. Any other first argument
// keeps the meaning it has for that program (a node number, a switch, or nothing).
#pragma once

#include <string_view>

// The build's version, set once by project() in CMakeLists.txt: what --version prints, and
// what the man pages and debian/changelog's newest entry name. The game's own texts keep
// the version they name.
std::string_view BuildVersion();

// The section of the manual this build installs its pages in: 6 where the programs are
// filed as games (the Debian package), else 1.
std::string_view ManSection();

// When argv[1] is "--help" or "--version": writes the help text followed by
// "See <program>(<section>).", or "<program> <version>", to standard output and gives the exit code, 0, or 101 (with a report on standard error)
// when standard output would not take the text. Otherwise -1: the program runs as usual.
int AnswerInfoRequest(int argc, char** argv, std::string_view program, std::string_view help);
