// The start-up error display: the configuration, drop file or node argument could not
// be used, so the run ends before the caller's link is opened or any exit handler of the
// module is installed.
//
// Nothing is connected yet, so the text goes to standard error (with LF line ends): two
// bells, "ERROR: " and the text, a line end, two bells; then a 2000 ms pause so the
// sysop can read it, then the end with exit code 0 through the exit chain.
#pragma once

#include <string_view>

#include "hostio/scoped_seam.h"

// On standard error: two bells, "ERROR: " + text, LF, two bells; waits 2000 ms; EndModule(0).
// Bytes of the text that a terminal would act on (C0 and C1 controls, DEL) are shown as
// "?": the text may carry a command-line argument.
[[noreturn]] void StartupError(std::string_view text);

// Tests replace the 2000 ms wait (nullptr: the real pause); the wait replaced is returned.
using StartupErrorWait = void (*)(int ms);
StartupErrorWait SetStartupErrorWait(StartupErrorWait wait_ms);
using ScopedStartupErrorWait = ScopedSeam<StartupErrorWait, SetStartupErrorWait>;
