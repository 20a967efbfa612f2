// The folders the desktop's file managers show now, as they report them on the session bus
// (org.freedesktop.FileManager1's OpenWindowsWithLocations): where a paste of the partner's files
// may land outside the home folder's watched depth. The clipboard's file promise watches them
// beside the home folder.
#pragma once

#include <filesystem>
#include <vector>

namespace rdgui {

class FileManagerFolders {
public:
    // A file manager that does not answer within this is taken to show nothing.
    static constexpr int kAnswerMilliseconds = 300;

    // The local folders shown, each once, in the order reported; empty without an answer.
    static std::vector<std::filesystem::path> OpenFolders();
    // Every file promise from now on watches the home folder and the folders then shown.
    static void WatchForPastes();
};

} // namespace rdgui
