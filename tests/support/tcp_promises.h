// What the programs promise about a caller's TCP connection, as one check for every test
// that hands them one.
#pragma once

#include <gtest/gtest.h>

// A caller whose network vanished is noticed within about two minutes: keepalive on, its
// idle time and probes adding up to 100..130 s, and output the caller never
// acknowledges given up within 130 s.
::testing::AssertionResult LostCallerNoticedWithinAboutTwoMinutes(int fd);
