// Moving a file or folder without replacing anything: a rename within one file system, a copy
// and removal across file systems. The session recorder moves finished recordings with it.
#pragma once

#include <filesystem>

namespace rdplatform {

class FileMove {
public:
    // False, with both left as they were, when the destination exists or the source is missing;
    // a failed copy leaves no part of the destination behind.
    static bool Move(const std::filesystem::path& from, const std::filesystem::path& to);
};

} // namespace rdplatform
