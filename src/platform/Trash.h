// The user's trash as the desktop's file managers keep it: the home trash below $XDG_DATA_HOME
// (by default ~/.local/share/Trash), each trashed item in files/ with a note of where it was and
// when in info/<name>.trashinfo. Failed clipboard downloads go there, so the user can restore
// what had arrived.
#pragma once

#include <filesystem>

namespace rdplatform {

class Trash {
public:
    // $XDG_DATA_HOME/Trash/ (an absolute XDG_DATA_HOME only), else ~/.local/share/Trash/.
    static std::filesystem::path HomeTrashFolder();

    // Moves the file or folder into the trash under a free name; false, with the item left where
    // it was, when it is missing or cannot be moved.
    static bool MoveToTrash(const std::filesystem::path& path);

    // "/a b/ü" as the trash's notes write a path: bytes other than unreserved ones and '/' as %XX.
    static std::string EscapedPath(const std::string& path);
};

} // namespace rdplatform
