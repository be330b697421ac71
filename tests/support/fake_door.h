// A recording stand-in for the door kit: what a remote caller would receive, what the
// local screen would show, and keys fed from a script.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "door/door.h"
#include "hostio/sgr.h"

class FakeDoor : public Door {
 public:
  // Caller's bytes exactly as the kit sends them (colour sequences, ESC[2J, CR LF).
  std::string caller;
  // The local screen as a log: text, "\n" for a line end, "<clear>", and "<N>" when the
  // local console's colour changes to N.
  std::string local;
  std::deque<char> keys;
  bool ran_out_of_keys = false;

  explicit FakeDoor(std::string_view script = {}) : keys(script.begin(), script.end()) {}

  void WriteText(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void SetColor(int color) override;
  void ClearScreen() override;
  char ReadKey() override;  // ends the module (like a dropped carrier) when out of keys
  void LocalWrite(std::string_view text) override;
  void LocalNewLine() override;
  void LocalSetColor(int color) override;

  int local_color = 7;
  ColorInForce in_force;
};
