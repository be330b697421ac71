/*
 * Finds the shell commands that a document gives and decides how each one is to be tried.
 * TextCommands and ManPageCommands gather candidates from the two source formats and keep those
 * that StartsACommand accepts, so kCommandWords decides for both what counts. RowFor then
 * normalises a command's spacing and compares it with the patterns of kWalk, after putting the
 * tree's own directories into them. Nothing is executed here: a row only carries the function to
 * run, or the reason for not running it.
 */
#include "tests/e2e/installed_docs_walk.h"

#include <regex>
#include <set>
#include <sstream>

namespace {

// The words a command of the documents starts with; any other first word is text (a
// configuration line, a drop file, a line the programs show). The programs' bare names
// are among them so that a command naming one without its path is caught.
const std::set<std::string> kCommandWords = {
    "cp",   "cd",     "ln",   "rm",    "od",    "script", "socat", "systemd-socket-activate",
    "telnet", "luit", "journalctl", "grep", "man", "apt", "sudo", "chgrp", "chmod", "umask",
    "stty", "sleep",  "for",  "kelvarn", "kelvarn-install", "kelvarn-watch"};

std::string FirstWord(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  words >> word;
  return word;
}

bool StartsACommand(const std::string& text, const Tree& tree) {
  std::string word = FirstWord(text);
  if (word.rfind(tree.bindir + "/", 0) == 0) return true;
  return kCommandWords.count(word) > 0 && text.find(' ') != std::string::npos;
}

// A block's first line that is not a shell comment.
std::string FirstCommandLine(const std::string& block) {
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (!FirstWord(line).starts_with("#")) return line;
  }
  return "";
}

bool IsSynopsis(const std::string& span) {
  return span.find('<') != std::string::npos || span.find('[') != std::string::npos;
}

// A line of nothing but spaces gives its full length, which lets TextCommands treat it like an
// empty line and end the block there.
size_t Indent(const std::string& line) {
  size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

// Each escape gets its own pass over the text, so the table's order matters: `\e` comes last
// because the backslash it leaves could otherwise join what follows into a new escape. With `\e`
// first, `\efB` would become `\fB` and then vanish.
std::string RoffToText(std::string text) {
  const std::pair<const char*, const char*> escapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ga", "`"}, {"\\~", " "},
      {"\\fI", ""}, {"\\fB", ""},   {"\\fR", ""},    {"\\fP", ""},    {"\\&", ""},
      {"\\e", "\\"}};
  for (const auto& [from, to] : escapes) {
    // The search resumes after the replacement, so text just put in is not scanned again in the
    // same pass.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::string(to).size())) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

}  // namespace

std::vector<DocCommand> TextCommands(const std::string& doc, const std::string& text, const Tree& tree) {
  std::vector<DocCommand> found;
  std::istringstream lines(text);
  std::string block;
  size_t block_indent = 0;
  // Clears the block even when it is no command, so that its lines cannot leak into the next one.
  auto end_block = [&] {
    if (!block.empty() && StartsACommand(FirstCommandLine(block), tree)) found.push_back({doc, block});
    block.clear();
  };
  std::regex span("`([^`\n]+)`");
  for (std::string line; std::getline(lines, line);) {
    size_t indent = Indent(line);
    if (indent >= 4 && indent < line.size()) {
      if (block.empty()) block_indent = indent;
      if (!block.empty()) block += "\n";
      // The first line's indent is taken off the whole block: after a first line at 4, a line at 6
      // keeps two spaces. The minimum stops a shallower line from losing characters of its text.
      block += line.substr(std::min(indent, block_indent));
      continue;
    }
    end_block();
    for (auto m = std::sregex_iterator(line.begin(), line.end(), span); m != std::sregex_iterator(); ++m) {
      std::string code = (*m)[1];
      // Only inline spans are tested for being a synopsis; an indented block may hold `<` or `[`
      // as shell syntax.
      if (!IsSynopsis(code) && StartsACommand(code, tree)) found.push_back({doc, code});
    }
  }
  // A block that runs to the end of the text has no later line to close it.
  end_block();
  return found;
}

std::vector<DocCommand> ManPageCommands(const std::string& doc, const std::string& page, const Tree& tree) {
  std::vector<DocCommand> found;
  std::istringstream lines(page);
  bool in_block = false;
  std::string block;
  std::regex quoted("\"([^\"]+)\"");
  for (std::string line; std::getline(lines, line);) {
    if (line == ".nf") {
      in_block = true;
      block.clear();
    } else if (line == ".fi") {
      in_block = false;
      // A block is judged only at its .fi, by its first line that is no comment, and is kept whole
      // with its line breaks.
      if (StartsACommand(FirstCommandLine(block), tree)) found.push_back({doc, block});
    } else if (in_block) {
      if (line.starts_with(".")) continue;
      if (!block.empty()) block += "\n";
      block += RoffToText(line);
    } else if (line.starts_with(".B ")) {
      std::string text = RoffToText(line.substr(3));
      // A quoted argument loses its outer quotes. The size test keeps a lone quote mark, which is
      // both front and back, from being cut as a pair.
      if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      if (!IsSynopsis(text) && StartsACommand(text, tree)) found.push_back({doc, text});
    } else if (line.starts_with(".BR ") || line.starts_with(".RB ")) {
      std::string text = RoffToText(line.substr(4));
      // These macros alternate fonts between their arguments, so a command containing spaces has
      // to be one quoted argument; unquoted words are passed over.
      for (auto m = std::sregex_iterator(text.begin(), text.end(), quoted); m != std::sregex_iterator(); ++m) {
        std::string code = (*m)[1];
        if (!IsSynopsis(code) && StartsACommand(code, tree)) found.push_back({doc, code});
      }
    }
  }
  return found;
}

std::string Normalised(const std::string& command) {
  // Continuations must go first: the white-space pass would turn the newline into a space and
  // leave the backslash behind. `cp a \` followed by an indented `b` ends as `cp a b`.
  std::string text = std::regex_replace(command, std::regex("\\\\\n"), " ");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

bool NamesAProgramWithoutItsPath(const std::string& command) {
  // The name must stand where a command can begin: at the start, after a separator, or after
  // EXEC:'. So `man kelvarn` and `/usr/games/kelvarn 1` do not match, nor does `kelvarn-game`.
  // Pass the raw text, since Normalised turns the newlines that mark later commands into spaces.
  static const std::regex bare("(^|[\n;&|(]|EXEC:')\\s*(sudo\\s+)?kelvarn(-install|-watch)?(\\s|'|$)");
  return std::regex_search(command, bare);
}

namespace {

std::string RegexEscaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const char* const kLogWhy = "reads the machine's system log, which a test machine need not keep";

// Patterns are written for normalised text: one space wherever the document has a line break or an
// indent. A row has either a runner or a reason for having none. RowFor takes the first match, so
// a broad pattern placed early would hide a narrower one below it.
const WalkRow kWalk[] = {
    {"local visit", R"(cp -r {EX}/game kelvarn-game cd kelvarn-game {BIN}/kelvarn 1)", RunLocalVisit},
    {"pseudo-terminal visit", R"(script -qec '{BIN}/kelvarn 2 /N2' /dev/null)", RunPseudoTerminalVisit},
    {"watcher", R"({BIN}/kelvarn-watch 2)", RunWatcher},
    // Either server, or both as alternatives in one block.
    {"TCP visit",
     R"((socat TCP-LISTEN:2323,bind=127\.0\.0\.1,reuseaddr EXEC:'{BIN}/kelvarn 2 /N2',nofork)?)"
     R"( ?(systemd-socket-activate --inetd -a -l 127\.0\.0\.1:2323 {BIN}/kelvarn 2 /N2)?)",
     RunTcpVisits},
    {"telnet client", R"(telnet 127\.0\.0\.1 2323)", nullptr,
     "the caller's client: the TCP visit's row connects to the server as it does"},
    {"CP437 client", R"(luit -encoding CP437 telnet 127\.0\.0\.1 2323)", nullptr,
     "a terminal program on the caller's machine"},
    {"register removal", R"(rm KELVARN\.DAT)", RunRemoveRegister},
    // One dump or several, a line each, each with its comment.
    {"record dump", R"((od -A d -t d[12] -j \$\(\(2 \* 236 \+ (117|214)\)\) -N [46] player\.dat( #[^#]*?)? ?)+)",
     RunDumpRecords},
    {"link", R"(ln -s {BIN}/kelvarn KELVARN\.EXE)", RunLink},
    {"link removal", R"(rm KELVARN\.EXE)", RunRemoveLink},
    {"installer", R"((cd /bbs/lord && )?{BIN}/kelvarn-install)", RunInstaller},
    {"a program's path", R"({BIN}/kelvarn(-watch)?)", RunVersion},
    {"configuration suffix", R"({BIN}/kelvarn 2 /MA)", RunConfigSuffix},
    {"share trial", R"(# on each machine.* for n in \$\(seq 1 20\); do .* done; wait)", RunShareTrial},
    {"group", R"(chgrp -R bbs /srv/lord && chmod 2775 /srv/lord && chmod g\+w /srv/lord/\*( umask 002 # .*)?)",
     nullptr, "names the sysop's own group and game directory, which a test machine lacks"},
    {"terminal mended", R"(stty sane)", RunOnATerminal},
    {"man page", R"(man (kelvarn|kelvarn-install|kelvarn-watch))", RunMan},
    {"package removal", R"((sudo )?apt remove kelvarn)", nullptr, "removes the installed package from the machine"},
    {"journal", R"(journalctl -t kelvarn)", nullptr, kLogWhy},
    {"syslog files", R"(grep kelvarn /var/log/(syslog|messages))", nullptr, kLogWhy},
    {"idle console", R"(sleep infinity)", nullptr, "waits for ever by design: it keeps a console's window idle"},
};

}  // namespace

const WalkRow* RowFor(const Tree& tree, const std::string& command) {
  std::string text = Normalised(command);
  for (const WalkRow& row : kWalk) {
    // The placeholders are filled in before the pattern is compiled, because braces mean
    // repetition in a regex. The paths are those the texts name, without the tree's root.
    std::string pattern = row.pattern;
    pattern = std::regex_replace(pattern, std::regex(R"(\{BIN\})"), RegexEscaped(tree.bindir));
    pattern = std::regex_replace(pattern, std::regex(R"(\{EX\})"), RegexEscaped(tree.examplesdir));
    // The whole text has to match, which keeps a bare `{BIN}/kelvarn` apart from the same path
    // with arguments. The returned pointer refers to the static table and stays valid.
    if (std::regex_match(text, std::regex(pattern))) return &row;
  }
  return nullptr;
}
