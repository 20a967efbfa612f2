// The archive of a downloaded configuration: whatever the bytes, reading it never crashes, and what
// it accepts holds only the four names of a configuration, each once and within its bound.
#include "platform/ConfigurationArchive.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const rdplatform::ArchiveLimits limits{
        {{"Rondelmark.json", 4096}, {"disclaimer.txt", 4096}, {"logo.png", 16384}, {"Rondelmark.sig", 1024}}, 65536};
    std::vector<rdplatform::ArchiveEntry> entries;
    std::string reason;
    if (!rdplatform::ReadConfigurationArchive(std::string(reinterpret_cast<const char*>(data), size), limits, entries,
                                              reason)) {
        if (reason.empty() || !entries.empty())
            std::abort();
        return 0;
    }
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        const auto bound = limits.maxBytesByName.find(entry.name);
        if (bound == limits.maxBytesByName.end() || entry.bytes.size() > bound->second || !seen.insert(entry.name).second)
            std::abort();
    }
    return 0;
}
