// Reading the commands out of the installed documents, and the table that says how each
// is tried (installed_docs_e2e_test.cc walks them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/installed_tree.h"

struct DocCommand {
  std::string doc;
  std::string text;  // as the document gives it: lines joined by "\n"
};

// Markdown and TRY-IT: every indented block whose first line (after comment lines)
// starts with a command, and every inline `span` that does and holds a space (a
// synopsis with <...> or [...] is no command).
std::vector<DocCommand> TextCommands(const std::string& doc, const std::string& text, const Tree& tree);
// A man page's source: the lines of its .nf blocks, and the texts of its bold macros,
// that start with a command; roff escapes undone.
std::vector<DocCommand> ManPageCommands(const std::string& doc, const std::string& page, const Tree& tree);

// The text with every run of white space, and every backslash-newline, as one space.
std::string Normalised(const std::string& command);
// True when a command starts a program of this install by its bare name, which a shell
// whose PATH lacks the install's directory (root's lacks /usr/games) cannot find.
bool NamesAProgramWithoutItsPath(const std::string& command);

struct WalkRow {
  const char* id;
  const char* pattern;  // matches the whole normalised text; {BIN}, {EX} name the tree's paths
  std::function<void(const Tree&, const std::string& command)> run;  // empty: not run
  const char* why_not_run = "";
};

// The row whose pattern matches the command, or nullptr.
const WalkRow* RowFor(const Tree& tree, const std::string& command);

// The runners of the rows, in installed_docs_runs.cc.
void RunLocalVisit(const Tree& tree, const std::string& command);
void RunPseudoTerminalVisit(const Tree& tree, const std::string& command);
void RunWatcher(const Tree& tree, const std::string& command);
// Each line of the command is a server to try on its own (the documents offer two).
void RunTcpVisits(const Tree& tree, const std::string& command);
void RunRemoveRegister(const Tree& tree, const std::string& command);
// Each line of the command is a dump of its own.
void RunDumpRecords(const Tree& tree, const std::string& command);
void RunLink(const Tree& tree, const std::string& command);
void RunRemoveLink(const Tree& tree, const std::string& command);
void RunInstaller(const Tree& tree, const std::string& command);
void RunVersion(const Tree& tree, const std::string& command);
void RunConfigSuffix(const Tree& tree, const std::string& command);
void RunShareTrial(const Tree& tree, const std::string& command);
void RunOnATerminal(const Tree& tree, const std::string& command);
void RunMan(const Tree& tree, const std::string& command);
