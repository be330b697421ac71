// Cuts a failing seed's configuration (nodes, machines, visits, players, faults, crash
// points, clocks) down, one step at a time, keeping each cut that still breaks the same
// invariant, until no cut does; prints the minimal case and its line for the
// regressions file. Exit 1 when the case breaks (as it should), 0 when it does not.
#pragma once

#include <string>

#include "tests/sim/sim_config.h"

int Shrink(Config config, const std::string& mutation);
