// What a terminal sends for the sysop's function keys (xterm and the Linux console).
#pragma once

#include <string>

inline const std::string kF1 = "\x1bOP";
inline const std::string kF2 = "\x1bOQ";
inline const std::string kF7 = "\x1b[18~";
inline const std::string kF8 = "\x1b[19~";
inline const std::string kF10 = "\x1b[21~";
