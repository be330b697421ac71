#include "installer/menu.h"

#include <string>

#include "hostio/names.h"
#include "installer/install_console.h"
#include "installer/module_list.h"

namespace {

constexpr int kGreen = 2;
constexpr int kLightGreen = 10;

constexpr std::string_view kTitle = "Kelvarn Version 1.0          Pellmarch";
constexpr std::string_view kSeparator =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

void WriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleLineEnd();
}

}  // namespace

void ShowTitle() {
  ConsoleClear();
  ConsoleSetColor(kGreen);
  WriteLine(kTitle);
  ConsoleSetColor(kLightGreen);
  WriteLine(kSeparator);
  ConsoleLineEnd();
}

void ShowOption(char letter, std::string_view text) {
  ConsoleSetColor(kGreen);
  ConsoleWrite("<");
  ConsoleSetColor(kLightGreen);
  ConsoleWrite(std::string_view(&letter, 1));
  ConsoleSetColor(kGreen);
  ConsoleWrite(">");
  WriteLine(text);
}

void WaitForEnter() {
  ConsoleLineEnd();
  ConsoleSetColor(kGreen);
  ConsoleWrite("< ENTER >");
  ConsoleReadLine();
}

char ReadAnswer() {
  std::string line = ConsoleReadLine();
  if (!line.empty()) return line[0];
  // The keyboard's line end was the answer; the discarding that follows it runs on
  // through the next line.
  ConsoleReadLine();
  return '\r';
}

void RunMenu() {
  for (;;) {
    bool entry_present = EntryPresent();
    ShowTitle();
    if (entry_present) {
      ShowOption('U', "ninstall Kelvarn");
    } else {
      ShowOption('I', "nstall Kelvarn");
    }
    ShowOption('Q', "uit to Dos");
    ConsoleLineEnd();
    ConsoleWrite("Your Choice: ");
    char answer = UpperCase(std::string(1, ReadAnswer()))[0];
    ConsoleLineEnd();
    // The answer is not held against the option offered: "I" with the entry present
    // appends another copy, "U" with it absent still rewrites the list.
    if (answer == 'I') {
      InstallEntry();
      WriteLine("Installed!");
      WaitForEnter();
    } else if (answer == 'U') {
      UninstallEntry();
      WriteLine("Uninstalled  :(");
      WaitForEnter();
    }
    if (answer == 'Q') return;
  }
}
