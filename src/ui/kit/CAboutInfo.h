// What the about window shows, read from the settings once when its window loads: the version
// line, the date line below it and this computer's ID.
#pragma once

#include <cstdint>
#include <string>

namespace rdgui {

struct CAboutInfo {
    // Reads the settings through the process's user settings; all texts empty without them.
    CAboutInfo();
    // From a formatted version text: before its first line feed the version, after it the date.
    explicit CAboutInfo(const std::wstring& versionText, int32_t clientId);

    std::wstring version;
    std::wstring date;
    std::wstring ID;
    std::wstring serverID;
    bool separateServerID = false;
};

} // namespace rdgui
