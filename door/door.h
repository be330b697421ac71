// The operations a door module uses: text to the caller and the sysop's screen, colour,
// clearing, keys, and writes to the sysop's screen alone.
//
// The real door kit (door_kit.h) implements these over the caller's link and the local
// screen; tests put a recording double in its place. Ends raised by the kit (lost
// carrier, time used up, the sysop's F10, signals) leave these calls as a ModuleEnd.
#pragma once

#include <string_view>

class Door {
 public:
  virtual ~Door() = default;

  // To the caller (unless the call is local) and to the local screen.
  virtual void WriteText(std::string_view text) = 0;
  // WriteText, then CR LF to the caller and a line end locally.
  virtual void WriteLine(std::string_view text) = 0;
  // PC colour 0..15; a request for the colour in force changes nothing.
  virtual void SetColor(int color) = 0;
  virtual void ClearScreen() = 0;
  // One key from either side, exactly as typed; never echoed.
  virtual char ReadKey() = 0;

  // The local screen alone, in the local console's colour; the caller never sees these.
  virtual void LocalWrite(std::string_view text) = 0;
  virtual void LocalNewLine() = 0;
  virtual void LocalSetColor(int color) = 0;
};
