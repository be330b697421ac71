// Every command the installed documents give, tried as written in the installed tree
// (the `cmake --install` of this build, and the Debian package unpacked into a scratch
// root when the build was given one). The commands are read out of the installed README,
// sysop.md, installer.md, the examples' TRY-IT and the man pages: their code blocks, and
// the inline spans and bold texts that start with a command. Each must match a row of
// kWalk below, which says how it is tried, or why it is not (a few reach outside what a
// test may touch: the package manager, the system log); a command no row knows fails.
//
// A command runs through /bin/sh as written, with two changes only: the package's paths
// get the scratch root in front (Tree::Localised), and a server's port 2323 becomes a
// free one. The example game directories the documents name (/bbs/lord) are a scratch
// directory. Also checked here: no installed document names the source tree, and
// `--help` and the man pages name the section the pages are installed in.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/installed_docs_walk.h"
#include "tests/e2e/installed_tree.h"

namespace {

// The installed documents' texts, by name.
std::vector<std::pair<std::string, std::string>> InstalledTexts(const Tree& tree) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const char* doc : {"README.md", "sysop.md", "installer.md"}) {
    texts.emplace_back(doc, ReadFile(tree.Here(tree.docdir + "/" + doc)));
  }
  texts.emplace_back("TRY-IT", ReadFile(tree.Here(tree.examplesdir + "/TRY-IT")));
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    texts.emplace_back(std::string(program) + "." + tree.man_section, tree.Page(program));
  }
  return texts;
}

class InstalledDocs : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { tree_ = TreeNamed(GetParam()); }
  Tree tree_;
};

TEST_P(InstalledDocs, EveryCommandWorksAsWritten) {
  std::vector<DocCommand> commands;
  for (const auto& [name, text] : InstalledTexts(tree_)) {
    ASSERT_FALSE(text.empty()) << name;
    bool man = name.find(".md") == std::string::npos && name != "TRY-IT";
    std::vector<DocCommand> found = man ? ManPageCommands(name, text, tree_) : TextCommands(name, text, tree_);
    commands.insert(commands.end(), found.begin(), found.end());
  }
  ASSERT_GE(commands.size(), 20u);
  std::set<std::string> tried;  // each text once per tree, whichever documents repeat it
  std::set<std::string> rows_used;
  for (const DocCommand& command : commands) {
    SCOPED_TRACE(command.doc + ": " + command.text);
    EXPECT_FALSE(NamesAProgramWithoutItsPath(command.text));
    const WalkRow* row = RowFor(tree_, command.text);
    EXPECT_NE(row, nullptr) << "a command the walk does not know: give it a row";
    if (row == nullptr) continue;
    rows_used.insert(row->id);
    if (!row->run) {
      EXPECT_STRNE(row->why_not_run, "");
      continue;
    }
    if (!tried.insert(Normalised(command.text)).second) continue;
    row->run(tree_, command.text);
  }
  // The visits a sysop tries first are among them, in every tree.
  for (const char* id : {"local visit", "pseudo-terminal visit", "TCP visit", "watcher",
                         "installer", "link"}) {
    EXPECT_TRUE(rows_used.count(id)) << id;
  }
}

// Nothing the sysop reads points into the source tree or talks of building or testing.
TEST_P(InstalledDocs, NameNothingOfTheSourceTree) {
  for (const auto& [name, text] : InstalledTexts(tree_)) {
    for (const char* source_only : {"scripts/", "build/", "docs/", "tests/", "debian/", "fuzz",
                                    "CMake", "cmake", ".cc", ".h)", "seam", "serve-tcp",
                                    "make_game_dir", "golden", "door.md", "GoogleTest"}) {
      EXPECT_EQ(text.find(source_only), std::string::npos) << name << " names " << source_only;
    }
  }
}

// `--help`, the pages' headers and their cross-references all name the section the pages
// are installed in: 6 in the package, 1 from `cmake --install`.
TEST_P(InstalledDocs, HelpAndPagesNameTheInstalledSection) {
  const std::string section = tree_.man_section;
  EXPECT_NE(tree_.mandir.find("/man" + section), std::string::npos) << tree_.mandir;
  std::regex reference(R"(kelvarn(\\-install|\\-watch|-install|-watch)? ?\((\d)\))");
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    SCOPED_TRACE(program);
    ProgramOutput help = RunInShell(tree_.Here(tree_.bindir + "/" + program), {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.ends_with("See " + std::string(program) + "(" + section + ").\n")) << help.out;
    std::string page = tree_.Page(program);
    std::string upper = program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string title = std::regex_replace(upper, std::regex("-"), "\\-");
    EXPECT_EQ(page.rfind(".TH " + title + " " + section + " ", 0), 0u) << page.substr(0, 60);
  }
  int references = 0;
  for (const auto& [name, text] : InstalledTexts(tree_)) {
    for (auto m = std::sregex_iterator(text.begin(), text.end(), reference); m != std::sregex_iterator(); ++m) {
      EXPECT_EQ((*m)[2], section) << name << ": " << (*m)[0];
      ++references;
    }
  }
  EXPECT_GE(references, 9);
}

INSTANTIATE_TEST_SUITE_P(Trees, InstalledDocs, ::testing::ValuesIn(TreeNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
