// The size of a pixel buffer as two unsigned values.
#pragma once

#include "screen/CSize.h"

#include <cstdint>

namespace rdshared {

struct Dimensions {
    uint32_t width = 0;
    uint32_t height = 0;

    constexpr Dimensions() = default;
    constexpr Dimensions(uint32_t w, uint32_t h) : width(w), height(h) {}
    constexpr operator CSize() const { return CSize(int32_t(width), int32_t(height)); }
    constexpr bool operator==(const Dimensions&) const = default;
};

} // namespace rdshared
