// Counting log lines in a test: LogCapture gives the lines, these find the ones that hold a text.
// A level's marker stands right in front of the text ("!! " for 300, "   " for 100, "!!!" for 400).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace rdtest {

inline int CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

} // namespace rdtest
