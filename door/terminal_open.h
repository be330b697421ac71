// Opening a terminal the node configuration names (DEVICE, CONSOLE).
//
// The open never blocks and never takes a controlling terminal: O_NOCTTY, so that closing
// a sysop's window never hangs up the caller, and O_NONBLOCK, so that a FIFO named by
// mistake cannot hang the start. Whatever opens but is not a terminal (a FIFO would read
// the program's own output back as keys, a regular file would collect the drawing) is
// closed again and refused.
#pragma once

#include <string>

#include "door/owned_fd.h"

// The open descriptor (close-on-exec, non-blocking), or none with errno set; ENOTTY when
// the path opened but is no terminal.
OwnedFd OpenTerminal(const std::string& path);

// "Cannot open <path>: <reason>", the reason for errno `error`: "not a terminal" for
// ENOTTY, else the system's text ("No such file or directory", "Permission denied").
std::string CannotOpenText(const std::string& path, int error);
