// Checks on a scratch game directory after a run.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/process.h"

// Neither lock file (player.daX, KELVARN.DAX) is left behind.
::testing::AssertionResult NoLocksIn(const ScratchDir& dir);

// The register says `record` visited on fixed_kelvarn's day (tests/support/fixed_run.h).
bool MarkedOnTheFixedDay(const ScratchDir& dir, int record);
