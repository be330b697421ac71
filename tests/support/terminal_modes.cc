/*
 * Reads a descriptor's modes and compares two sets of them field by field, gathering each
 * difference into one message instead of stopping at the first.
 */
#include "tests/support/terminal_modes.h"

#include <algorithm>
#include <ios>

termios ModesOf(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << "descriptor " << fd;
  return t;
}

::testing::AssertionResult SameModes(const termios& a, const termios& b) {
  ::testing::AssertionResult differ = ::testing::AssertionFailure();
  bool same = true;
  auto field = [&](const char* name, unsigned long x, unsigned long y) {
    if (x == y) return;
    same = false;
    differ << name << " " << std::oct << x << " != " << y << std::dec << "; ";
  };
  field("c_iflag", a.c_iflag, b.c_iflag);
  field("c_oflag", a.c_oflag, b.c_oflag);
  field("c_cflag", a.c_cflag, b.c_cflag);
  field("c_lflag", a.c_lflag, b.c_lflag);
  field("c_line", a.c_line, b.c_line);
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) {
      same = false;
      // A c_cc entry is an unsigned char; int makes the message show its number rather than a raw
      // control character.
      differ << "c_cc[" << i << "] " << int{a.c_cc[i]} << " != " << int{b.c_cc[i]} << "; ";
    }
  }
  // The speeds are read through the termios accessors, so the comparison does not depend on where
  // the structure keeps them.
  field("input speed", ::cfgetispeed(&a), ::cfgetispeed(&b));
  field("output speed", ::cfgetospeed(&a), ::cfgetospeed(&b));
  return same ? ::testing::AssertionSuccess() : differ;
}
