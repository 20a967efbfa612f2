// Replacing a file in one step: the content goes to a temporary file beside it (mkstemp, never a
// guessable name) that gets its mode and owner before it is renamed over the target, so readers
// see the old file or the new one and a failure leaves the old one. Used for unit files and the
// files the service writes for root.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace rdplatform {

class AtomicFile {
public:
    struct Options {
        mode_t mode = 0644;  // applied with fchmod, so the umask does not change it
        uid_t owner = static_cast<uid_t>(-1); // -1 keeps the creator
        gid_t group = static_cast<gid_t>(-1);
    };

    // 0 on success, else the errno value of the step that failed (nothing replaced).
    static int Write(const std::filesystem::path& path, std::string_view content, const Options& options);
    static int Write(const std::filesystem::path& path, std::string_view content) { return Write(path, content, Options{}); }

    // A symbolic link at `path` pointing to `target`, put in place by the same rename.
    static int Symlink(const std::filesystem::path& path, const std::filesystem::path& target);
};

} // namespace rdplatform
