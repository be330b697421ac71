// A tiny door program for the door layer's end-to-end tests: it starts the kit as the
// module does, writes a few coloured lines and a clear screen, then answers every key
// with a line naming it, until "q"; "e" stands for a failed file operation (error 5).
#include <string>
#include <vector>

#include "door/door_kit.h"
#include "hostio/dos_error.h"
#include "hostio/end_module.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunWithExitChain([&] {
    std::shared_ptr<DoorRun> run = StartDoorKit(args);
    DoorRun& door = *run;
    door.SetProgramName("Kelvarn");
    door.SetStatusColors(14, 1);
    door.SetLocalAnsi(true);
    door.SetColor(14);
    door.WriteLine("Yellow line");
    door.SetColor(2);
    door.WriteText("Green, ");
    door.SetColor(10);
    door.WriteLine("light green");
    door.ClearScreen();
    door.SetColor(7);
    door.WriteLine("Press keys; q ends.");
    for (;;) {
      char key = door.ReadKey();
      door.WriteLine("Key " + std::to_string(static_cast<unsigned char>(key)));
      if (key == 'q') break;
      if (key == 'e') FailDos(dos::kAccessDenied, FileOp::Open, "door.dat");
    }
    EndModule(0);
  });
}
