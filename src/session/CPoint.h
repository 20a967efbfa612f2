// A point in whole pixels of the screen code.
#pragma once

#include "session/CSize.h"

#include <cstdint>

struct CPoint {
    int32_t x = 0;
    int32_t y = 0;

    constexpr CPoint() = default;
    constexpr CPoint(int32_t px, int32_t py) : x(px), y(py) {}
    constexpr CSize ToSize() const { return CSize(x, y); }
    constexpr bool operator==(const CPoint&) const = default;
};
