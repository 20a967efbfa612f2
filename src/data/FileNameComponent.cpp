#include "data/FileNameComponent.h"

#include <cstdint>

namespace rddatatransceiver {

bool IsOneFileNameComponent(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const uint8_t byte = uint8_t(name[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '/' || byte == '\\')
            return false;
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
        if (byte == 0xc2 && i + 1 < name.size() && uint8_t(name[i + 1]) >= 0x80 && uint8_t(name[i + 1]) < 0xa0)
            return false;
    }
    return true;
}

} // namespace rddatatransceiver
