/*
 * Reads the umask by setting it, then restores it without the owner bits.
 */
#include "hostio/file_mode.h"

#include <sys/stat.h>

void KeepOwnerBitsOutOfUmask() {
  mode_t old = ::umask(0);
  ::umask(old & ~static_cast<mode_t>(0600));
}
