// The programs as built: linked -static-pie (position-independent, with no program
// interpreter to load them) unless the build links them the ordinary way.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Reads the ELF headers of the built programs to tell how they were linked, without running them.
// ReadElf fills an ElfFacts from the file header and the program headers, and the test requires
// read to be true before it looks at the other two fields.
struct ElfFacts {
  bool read = false;
  bool position_independent = false;
  bool has_interpreter = false;
};

ElfFacts ReadElf(const std::string& path) {
  ElfFacts facts;
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return facts;
  if (std::string(reinterpret_cast<char*>(header.e_ident), 4) != "\x7f" "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return facts;
  }
  facts.position_independent = header.e_type == ET_DYN;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    // Entries lie e_phentsize apart, starting at e_phoff: with 56 and 64, entry 2 starts at 64 + 2
    // * 56 = 176.
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return facts;
    if (segment.p_type == PT_INTERP) facts.has_interpreter = true;
  }
  // Set only once each program header has been read, so a truncated file cannot pass for one
  // without an interpreter.
  facts.read = true;
  return facts;
}

TEST(ProgramLink, TheProgramsAreStaticPie) {
#ifndef KELVARN_STATIC_PROGRAMS
  GTEST_SKIP() << "this build links the programs the ordinary way";
#endif
  for (const char* program : {"kelvarn", "kelvarn-install", "kelvarn-watch"}) {
    SCOPED_TRACE(program);
    ElfFacts facts = ReadElf(BuiltProgram(program));
    ASSERT_TRUE(facts.read);
    EXPECT_TRUE(facts.position_independent);
    EXPECT_FALSE(facts.has_interpreter) << "loaded through the dynamic loader";
  }
}

}  // namespace
