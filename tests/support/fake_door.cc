/*
 * Records door output in two strings, one for the remote caller and one for the local log, and
 * serves ReadKey from a scripted queue.
 */
#include "tests/support/fake_door.h"

#include "hostio/end_module.h"

void FakeDoor::WriteText(std::string_view text) {
  caller.append(text);
  local.append(text);
}

void FakeDoor::WriteLine(std::string_view text) {
  WriteText(text);
  caller += "\r\n";
  local += "\n";
}

void FakeDoor::SetColor(int color) {
  std::string bytes = RequestColor(in_force, color);
  if (bytes.empty()) return;
  caller += bytes;
  LocalSetColor(color);
}

void FakeDoor::ClearScreen() {
  caller += "\x1b[2J";
  local += "<clear>";
}

char FakeDoor::ReadKey() {
  if (keys.empty()) {
    // Set before EndModule, so a test that catches the end can still see that the script ran dry.
    ran_out_of_keys = true;
    EndModule(0);
  }
  char key = keys.front();
  keys.pop_front();
  return key;
}

void FakeDoor::LocalWrite(std::string_view text) { local.append(text); }

void FakeDoor::LocalNewLine() { local += "\n"; }

void FakeDoor::LocalSetColor(int color) {
  if (color == local_color) return;
  local_color = color;
  local += "<" + std::to_string(color) + ">";
}
