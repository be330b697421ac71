/*
 * Turns PC colours into escape sequences, either relative to a tracked state or from scratch.
 * RequestColor passes that state to ColorSequence and then updates only the foreground.
 */
#include "hostio/sgr.h"

int AnsiDigit(int pc_color) {
  static constexpr int kDigits[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The second modulo brings negative colours into range: -1 becomes 7.
  return kDigits[((pc_color % 8) + 8) % 8];
}

std::string ColorSequence(int requested, int in_force, int background) {
  std::string fore = std::to_string(30 + AnsiDigit(requested));
  std::string back_part =
      background != 0 ? ";" + std::to_string(40 + AnsiDigit(background)) : std::string();
  bool bright = requested >= 8;
  std::string params;
  if (requested == 7 && background == 0) {
    params = "0";
  } else if (in_force < 8) {
    // Nothing is in force that needs clearing: 12 over 7 gives "1;31".
    params = bright ? "1;" + fore : fore;
  } else if (in_force < 16) {
    // The "0" that ends brightness also clears the background, so back_part sets it again: 2 over
    // 12 on background 1 gives "0;32;44".
    params = bright ? fore : "0;" + fore + back_part;
  } else {
    params = bright ? "0;1;" + fore + back_part : "0;" + fore + back_part;
  }
  return std::string(1, kEsc) + "[" + params + "m";
}

std::string RequestColor(ColorInForce& state, int color) {
  if (color == state.fore) return std::string();
  std::string bytes = ColorSequence(color, state.fore, state.back);
  state.fore = color;
  return bytes;
}

std::string BackgroundSequence(int background) {
  if (background < 1 || background > 7) return std::string();
  return std::string(1, kEsc) + "[" + std::to_string(40 + AnsiDigit(background)) + "m";
}

std::string AbsoluteColorSequence(int color) {
  return std::string(1, kEsc) + (color >= 8 ? "[1;" : "[0;") +
         std::to_string(30 + AnsiDigit(color)) + "m";
}
