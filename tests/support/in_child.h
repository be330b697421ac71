// Checks that have to run in a process of their own, because what they change belongs to
// the process (the umask, the user ids, a resource limit, a signal's disposition) or
// because the code they drive may end it.
#pragma once

#include <functional>

// Runs `checks` in a forked child and returns its exit code: what `checks` returned
// (0..255), or 128 + the signal that ended it. Every EXPECT and ASSERT that failed in the
// child is reported in the calling test at its own file and line, with its message, and
// so are checks that threw.
int InChild(const std::function<int()>& checks);
