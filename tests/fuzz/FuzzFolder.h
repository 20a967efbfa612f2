// What the fuzz targets that let an input write files share: a check that ends the process (the
// fuzzer reports it as a crash), and a folder of their own under the temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace rdfuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// A new empty folder "<temporary folder>/<prefix>-XXXXXX".
inline std::filesystem::path MakeFuzzFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

// Removes what the folder holds, keeping the folder.
inline void EmptyFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace rdfuzz
