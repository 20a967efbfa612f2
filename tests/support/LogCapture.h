// Collects the log lines written while it lives, for tests that check a log text.
#pragma once

#include <string>
#include <vector>

namespace rdtest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::wstring> Lines() const;
    // Some line contains the text.
    bool Contains(const std::wstring& text) const;
};

} // namespace rdtest
