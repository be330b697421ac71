// The benchmarks' tables: Markdown rows, each figure of kelvarn beside its floor, the
// ratio and the goal with whether this run met it.
#pragma once

#include <string>

void Row(const std::string& measure, const std::string& kelvarn, const std::string& floor,
         const std::string& ratio, const std::string& goal);
// A goal and whether this run met it.
std::string Goal(const std::string& goal, bool met);
std::string Format(const char* format, double value);
