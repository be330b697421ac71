// The permissions of the files the programs make in the game directory.
//
// Every file is created with kNewFileMode and the umask decides group and other; the
// owner's read and write bits are never masked (each program clears them from its umask
// at start), so a file a run makes is its own to read, write and delete from the first
// instant. Under umask 0222 or 0277 a lock or register made 0444 would stand for a DOS
// read-only file that no later run may touch. A game directory shared by the node users
// of one group is umask 002 with a setgid directory: new files are then group-writable.
#pragma once

#include <sys/types.h>

constexpr mode_t kNewFileMode = 0666;

// umask(old & ~0600), once at the start of each program.
void KeepOwnerBitsOutOfUmask();
