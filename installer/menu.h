// The installer's menu: each pass looks at the module list afresh, offers Install or
// Uninstall (whichever fits) and Quit, reads the answer and carries it out.
//
// Colours are PC palette numbers: 2 (green) for text, 10 (light green) for the
// separator and the option letters. Colour 2 stays set after a menu line, so the prompt,
// the messages and the pause are green.
#pragma once

#include <string_view>

void ShowTitle();
void ShowOption(char letter, std::string_view text);
// A blank line, "< ENTER >", and one line read and thrown away.
void WaitForEnter();

// The first character of the next line. An empty line gives its line end, CR, which is
// no option, and costs the line after it, which is read and ignored whole.
char ReadAnswer();

// Runs passes until the answer is "Q" (or "q").
void RunMenu();
