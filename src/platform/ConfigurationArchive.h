// Reads the zip archive of a downloaded custom configuration and unpacks it. Only the names the
// caller allows are taken, each a plain file at the top level within the size bound; a link, a
// folder, another name, a second copy of a name, an encrypted entry or one larger than the bound
// rejects the whole archive, so that nothing of it is written. The configuration updater is the
// user; the fuzz target reads archives from memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rdplatform {

struct ArchiveLimits {
    // The names allowed (exact, compared byte for byte), each with the largest size it may have.
    std::map<std::string, uint64_t> maxBytesByName;
    uint64_t maxArchiveBytes = 0;
};

struct ArchiveEntry {
    std::string name;
    std::string bytes;
};

// The archive's entries in archive order; false with a reason when any entry breaks the limits or
// the archive cannot be read.
bool ReadConfigurationArchive(const std::string& archive, const ArchiveLimits& limits,
                              std::vector<ArchiveEntry>& entries, std::string& reason);

// Reads the archive file and writes its entries into a new folder (0700, made with mkdtemp beside
// `folderTemplate`'s parent, its name from the template ending in "XXXXXX"), each file 0600,
// created exclusively. On success the folder and the names are handed out. On failure the out
// values stay untouched and no folder is left behind.
bool UnpackConfigurationArchive(const std::filesystem::path& archive, const std::filesystem::path& folderTemplate,
                                const ArchiveLimits& limits, std::filesystem::path& folder,
                                std::vector<std::string>& names, std::string& reason);

} // namespace rdplatform
