// Whole numbers written in the host's files and in switches.
//
// Grammar: leading spaces (the space character only), an optional "+" or "-", then
// decimal digits, or "$" followed by hexadecimal digits (either case); nothing may
// follow. "  7", "-12", "$1f" are numbers; "", "+", "$", "7 ", "7x" are not.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The value as a signed 16-bit integer, or -1 when the text is not a number or its
// value lies outside -32768..32767.
int16_t ParseNumber(std::string_view text);

// The 32-bit form used by the configuration file and the switches. Decimal values must
// fit a signed 32-bit integer; up to eight hexadecimal digits are taken as the 32-bit
// pattern they spell ("$FFFFFFFF" is -1). Anything else is no number.
std::optional<int32_t> ParseNumber32(std::string_view text);
