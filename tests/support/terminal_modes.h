// Terminal modes as tests compare them: every field tcgetattr fills, so "put back as
// found" means byte for byte the same modes, speeds included.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

// The modes of fd now (a failed tcgetattr is a test failure, and zeroed modes).
termios ModesOf(int fd);

// Equal in every field; a failure names each field that differs, with both values.
::testing::AssertionResult SameModes(const termios& a, const termios& b);
