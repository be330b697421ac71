// Colour sequences for ANSI terminals: the caller's, and any whose state is unknown.
//
// PC colours 0..15 (8..15 bright, 16..31 blinking) map to ANSI select-graphic-rendition
// parameters. Which parameters are sent depends on the colour requested, the colour in
// force before it (bright or blinking ones must be reset with "0") and the background.
#pragma once

#include <string>

#include "hostio/control_chars.h"

// The ANSI colour digit of a PC colour (taken modulo 8).
int AnsiDigit(int pc_color);

// ESC [ ... m for a request of colour `requested` while `in_force` and `background` hold.
std::string ColorSequence(int requested, int in_force, int background);

// The colour the caller's terminal is in, as the kit tracks it.
struct ColorInForce {
  int fore = 7;
  int back = 0;
};

// The bytes for a colour request: empty when the colour is already in force, else the
// sequence, after which `state` holds the new colour.
std::string RequestColor(ColorInForce& state, int color);

// ESC [ 4x m for a background of 1..7; empty for any other.
std::string BackgroundSequence(int background);

// A colour set from scratch, for terminals whose state is unknown: ESC[0;3Xm for 0..7,
// ESC[1;3Xm for 8..15.
std::string AbsoluteColorSequence(int color);
