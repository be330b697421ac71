// What a sysop gets, used with nothing but what is installed: the tree of `cmake --install`
// in a scratch prefix and, when the build was given one (scripts/test.sh builds it), the
// Debian package unpacked with dpkg-deb -x into a scratch root. The documents name the
// paths of their install and their links resolve; the package is as Debian wants it.
// (Every command the documents give is walked in installed_docs_e2e_test.cc.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/installed_tree.h"

namespace {

using Output = ProgramOutput;

// The parameter names the tree: "CmakeInstall" or "DebianPackage".
class InstalledTree : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { tree_ = TreeNamed(GetParam()); }
  Tree tree_;
};

// The man pages, the sysop's documents and TRY-IT name the paths of this install, and
// those paths are there.
TEST_P(InstalledTree, TheTextsNameTheirInstallsPaths) {
  std::map<std::string, std::string> texts = {
      {"README.md", ReadFile(tree_.Here(tree_.docdir + "/README.md"))},
      {"sysop.md", ReadFile(tree_.Here(tree_.docdir + "/sysop.md"))},
      {"installer.md", ReadFile(tree_.Here(tree_.docdir + "/installer.md"))},
      {"TRY-IT", ReadFile(tree_.Here(tree_.examplesdir + "/TRY-IT"))},
  };
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    EXPECT_EQ(::access(tree_.Here(tree_.bindir + "/" + program).c_str(), X_OK), 0) << program;
    texts[program] = tree_.Page(program);
  }
  for (const auto& [name, text] : texts) {
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.find("@KELVARN_"), std::string::npos) << name;
    EXPECT_EQ(text.find("/usr/bin/kelvarn"), std::string::npos) << name;
  }
  EXPECT_NE(texts["kelvarn-install"].find("ln \\-s " + tree_.bindir + "/kelvarn KELVARN.EXE"),
            std::string::npos);
  EXPECT_NE(texts["kelvarn"].find(tree_.examplesdir + "/game"), std::string::npos);
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    EXPECT_NE(texts[program].find(".IR " + tree_.docdir + " ."), std::string::npos) << program;
  }
  // Every absolute path README.md names in backticks is installed.
  std::regex quoted("`(/[^` ]+)`");
  const std::string& readme = texts["README.md"];
  int named = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), quoted); m != std::sregex_iterator(); ++m) {
    EXPECT_TRUE(Exists(tree_.Here((*m)[1]))) << (*m)[1];
    ++named;
  }
  EXPECT_GE(named, 6);
  // It names nothing of the source tree.
  for (const char* source_only : {"scripts/", "build/", "docs/", "serve-tcp"}) {
    EXPECT_EQ(readme.find(source_only), std::string::npos) << source_only;
  }
}

// GitHub's anchor for a heading: lower case, punctuation dropped, spaces as hyphens.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) anchor += static_cast<char>(std::tolower(c));
    else if (c == ' ' || c == '-') anchor += '-';
  }
  return anchor;
}

TEST_P(InstalledTree, LinksBetweenTheInstalledDocumentsResolve) {
  int links = 0;
  for (const char* doc : {"README.md", "sysop.md", "installer.md"}) {
    std::string text = ReadFile(tree_.Here(tree_.docdir + "/" + doc));
    ASSERT_FALSE(text.empty()) << doc;
    std::regex link(R"(\]\(([^)\s]+)\))");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
      std::string target = (*m)[1];
      if (target.starts_with("http://") || target.starts_with("https://")) continue;
      ++links;
      std::string file = target.substr(0, target.find('#'));
      std::string fragment = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
      std::string linked = file.empty() ? text : ReadFile(tree_.Here(tree_.docdir + "/" + file));
      EXPECT_FALSE(linked.empty()) << doc << ": " << target;
      if (fragment.empty()) continue;
      bool found = false;
      std::istringstream lines(linked);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) found |= Anchor(line.substr(line.find(' ') + 1)) == fragment;
      }
      EXPECT_TRUE(found) << doc << ": " << target;
    }
  }
  EXPECT_GE(links, 5);
}

INSTANTIATE_TEST_SUITE_P(Trees, InstalledTree, ::testing::ValuesIn(TreeNames()),
                         [](const auto& info) { return info.param; });

#ifdef KELVARN_PACKAGE_FILE

// lintian of this machine's Debian release, at its most particular, finds nothing but what
// debian/kelvarn.lintian-overrides explains.
TEST(DebianPackage, LintianFindsNothing) {
  Output lintian = RunInShell("/usr/bin/lintian", {"-I", "-E", "--pedantic", KELVARN_PACKAGE_FILE});
  EXPECT_EQ(lintian.exit_code, 0) << lintian.err;
  EXPECT_EQ(lintian.out, "");
}

// The pages as the package has them, gzipped in section 6.
TEST(DebianPackage, ManPagesRenderWithoutWarnings) {
  Tree tree = TreeNamed("DebianPackage");
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    Pipe out, err;
    SpawnOptions options;
    options.args = {"--warnings", "-l", tree.Here(tree.mandir + "/" + program + tree.man_suffix)};
    options.env = {{"MANWIDTH", "80"}, {"PATH", "/usr/bin:/bin"}};
    options.stdout_fd = out.write;
    options.stderr_fd = err.write;
    pid_t pid = Spawn("/usr/bin/man", options);
    out.CloseWrite();
    err.CloseWrite();
    std::string page = ReadToEnd(out.read, kTreeWaitMs);
    EXPECT_EQ(ReadToEnd(err.read, kTreeWaitMs), "") << program;
    EXPECT_EQ(WaitForExit(pid, kTreeWaitMs), 0) << program;
    EXPECT_NE(page.find("EXIT STATUS"), std::string::npos) << program;
  }
}

TEST(DebianPackage, FieldsAndFiles) {
  Output fields = RunInShell("/usr/bin/dpkg-deb", {"--field", KELVARN_PACKAGE_FILE, "Package", "Version",
                                                   "Section", "Maintainer", "Built-Using", "Description",
                                                   "Depends"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  for (const char* has : {"Package: kelvarn\n", "Version: 1.0\n", "Section: games\n", "LORD",
                          "glibc (= ", "gcc-"}) {
    EXPECT_NE(fields.out.find(has), std::string::npos) << has << ": " << fields.out;
  }
  EXPECT_EQ(fields.out.find("localhost"), std::string::npos) << fields.out;
  // The dependencies are read off the programs: a statically linked kelvarn (no program
  // interpreter) needs no package at all.
  std::string kelvarn = PackageRoot() + "/usr/games/kelvarn";
  std::string headers = RunInShell("/usr/bin/readelf", {"--program-headers", kelvarn}).out;
  bool dynamic = headers.find("INTERP") != std::string::npos;
  EXPECT_EQ(fields.out.find("Depends:") != std::string::npos, dynamic) << fields.out;
  // Stripped: no symbol table left.
  EXPECT_EQ(RunInShell("/usr/bin/readelf", {"--sections", kelvarn}).out.find(".symtab"), std::string::npos);
  for (const char* file : {"usr/share/doc/kelvarn/copyright", "usr/share/doc/kelvarn/changelog.gz",
                           "usr/share/lintian/overrides/kelvarn"}) {
    EXPECT_TRUE(Exists(PackageRoot() + "/" + file)) << file;
  }
  std::string copyright = ReadFile(PackageRoot() + "/usr/share/doc/kelvarn/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", 0), 0u);
  for (const char* runtime : {"glibc", "gcc-12", "LGPL-2.1+", "GCC-exception-3.1"}) {
    EXPECT_NE(copyright.find(runtime), std::string::npos) << runtime;
  }
}
#endif

}  // namespace
