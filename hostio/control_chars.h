// The control character every layer names: ESC, which opens each ANSI sequence (to the
// caller, to the sysop's terminal, in the keys of both) and is the Escape key itself.
#pragma once

inline constexpr char kEsc = 0x1B;
