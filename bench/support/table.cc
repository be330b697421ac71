/*
 * Prints benchmark figures to standard output as Markdown table rows, from cells its callers have
 * already turned into text.
 */
#include "bench/support/table.h"

#include <cstdio>

void Row(const std::string& measure, const std::string& kelvarn, const std::string& floor,
         const std::string& ratio, const std::string& goal) {
  std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), kelvarn.c_str(), floor.c_str(),
              ratio.c_str(), goal.c_str());
}

std::string Goal(const std::string& goal, bool met) { return goal + (met ? ": met" : ": not met"); }

std::string Format(const char* format, double value) {
  char text[64];
  // Longer text is cut to 63 characters, which keeps it inside the buffer.
  std::snprintf(text, sizeof text, format, value);
  return text;
}
