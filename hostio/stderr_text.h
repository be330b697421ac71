// Text for standard error, the one place a run can always speak: before the sysop's
// screen exists, after it is gone, and for programs without one.
#pragma once

#include <string_view>

// Writes every byte, going on after interrupted calls; gives up quietly when standard
// error is gone, since there is nowhere left to say anything.
void WriteStderr(std::string_view bytes);
