#include "platform/LoadedLibraries.h"

#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace rdplatform {

int KeepLoadedUntilExit(std::initializer_list<std::string_view> pathParts)
{
    struct Search {
        std::initializer_list<std::string_view> parts;
        std::vector<std::string> found;
    } search{pathParts, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& search = *static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            for (const std::string_view part : search.parts)
                if (!path.empty() && path.find(part) != std::string_view::npos) {
                    search.found.emplace_back(path);
                    break;
                }
            return 0;
        },
        &search);
    int kept = 0;
    // The handles stay open on purpose.
    for (const std::string& path : search.found)
        kept += dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    return kept;
}

} // namespace rdplatform
