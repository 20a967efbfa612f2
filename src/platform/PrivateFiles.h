// Temporary files that other users can neither read nor redirect: a folder below the temporary
// folder that only this user can enter, and files created there exclusively, never through a
// link. The session recorder writes its recordings there until they are stored.
#pragma once

#include <filesystem>

namespace rdplatform {

class PrivateFiles {
public:
    // "rondelmark-<uid>/" below the temporary folder, made 0700 when missing. When that name is
    // taken by anything but such a folder of ours (a link, another user's folder, one others can
    // enter), a fresh folder of the process with a random name instead. Empty when neither works.
    static std::filesystem::path TemporaryFolder();

    // Creates the file with mode 0600; false when anything (a file, a link) holds the name.
    static bool CreateExclusive(const std::filesystem::path& path);

    // An existing folder, not a link, owned by this user and closed to everyone else.
    static bool IsPrivateFolder(const std::filesystem::path& path);
};

} // namespace rdplatform
