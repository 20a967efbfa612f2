// The value the controlling side puts into its Info command for a code of its own.
#pragma once

#include <cstdint>

namespace rdgui {

constexpr int32_t MapInfoCode(int32_t code)
{
    switch (code) {
    case 0: return 2;
    case 1: return 1;
    default: return 0;
    }
}

} // namespace rdgui
