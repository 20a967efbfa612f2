// Zip archives for the tests of the configuration archive and the updater: members with their
// bytes, optionally marked as a symbolic link or a folder, packed in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdtest {

struct ZipMember {
    enum class Kind { File, Link, Folder };
    std::string name;
    std::string bytes;
    Kind kind = Kind::File;
};

// The archive's bytes; the members in the given order, deflated.
std::string MakeZipArchive(const std::vector<ZipMember>& members);

} // namespace rdtest
