// What the installed-tree tests share: an installed tree (the `cmake --install` of this
// build in a scratch prefix, or the Debian package unpacked with dpkg-deb -x into a
// scratch root), the paths its texts name, and a sample visit played through it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

constexpr int kTreeWaitMs = 30000;
// A shell's environment as a sysop's has it, without the build's directories.
extern const std::map<std::string, std::string> kShellEnv;

ProgramOutput RunInShell(const std::string& program, std::vector<std::string> args,
                         std::string cwd = "");
bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);

// An installed tree: where its files lie on this machine (under root), and the paths its
// texts name (as the sysop's machine has them, root left off).
struct Tree {
  std::string root;         // "" for an install into a prefix: the texts name real paths
  std::string bindir;       // as the texts name them
  std::string mandir;
  std::string man_section;  // "1" or "6"
  std::string man_suffix;   // ".1" or ".6.gz"
  std::string docdir;
  std::string examplesdir;
  std::string Here(const std::string& named) const { return root + named; }
  // A command as the texts give it, made to use this tree's files: only the root is put
  // in front of the paths under /usr/ that it names.
  std::string Localised(std::string command) const;
  // A man page's source, uncompressed.
  std::string Page(const std::string& program) const;
};

// "CmakeInstall", and "DebianPackage" when the build was given a package.
std::vector<std::string> TreeNames();
Tree TreeNamed(const std::string& name);
#ifdef KELVARN_PACKAGE_FILE
std::string PackageRoot();
#endif

// Answers each prompt in turn, looking for each in what came after the answer before.
void Answer(int fd, const std::vector<std::pair<std::string, std::string>>& steps, std::string* seen);
// A whole visit with the knight-and-dragon coin, guessing the dragon; then two MORE pauses.
extern const std::vector<std::pair<std::string, std::string>> kCoinVisit;
// True when the game directory's KELVARN.DAT marks record as in today.
bool Marked(const std::string& game_dir, int record);

int FreePort();
// A caller's connection to port on this machine, tried until something listens there.
int ConnectWhenListening(int port);
