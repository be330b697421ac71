// The simulator's side of hostio/mutation.h: which deliberate fault is on, by name.
#pragma once

#include <string>
#include <vector>

#include "hostio/mutation.h"

std::vector<std::string> MutationNames();
// Switches on the named mutation ("" for none); false when there is no such name.
bool SwitchOnMutation(const std::string& name);
