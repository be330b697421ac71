// Whether a refused exclusive create of a lock file is the directory's refusal or only
// contention. A share may refuse an exclusive create (EACCES, EPERM, or ENOENT from
// sshfs) because a lock stood there that its holder deleted before the look that
// follows; contention must never read as "access denied".
#pragma once

#include <string>

// True for the answers a share may give an exclusive create of a name that stands.
bool IsRefusal(int error);

// Asks the directory of lock_path itself: an exclusive create of a name of this run's own
// beside the lock, removed at once. True only when that create is refused too; false
// means the lock changed hands in between. A probe that cannot be removed again ends the
// run with the delete's report.
bool DirectoryRefusesCreates(const std::string& lock_path);
