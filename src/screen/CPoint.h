// A point in whole pixels of the screen code.
#pragma once

#include "screen/CSize.h"

#include <cstdint>

struct CPoint {
    int32_t x = 0;
    int32_t y = 0;

    constexpr CPoint() = default;
    constexpr CPoint(int32_t px, int32_t py) : x(px), y(py) {}

    // Moves the point in place; adding a size is the same operation.
    constexpr CPoint& Offset(int32_t dx, int32_t dy)
    {
        x += dx;
        y += dy;
        return *this;
    }
    constexpr CPoint& Offset(const CSize& size) { return Offset(size.cx, size.cy); }

    constexpr CSize ToSize() const { return CSize(x, y); }
    constexpr bool operator==(const CPoint&) const = default;
    constexpr CPoint operator-(const CPoint& p) const { return CPoint(x - p.x, y - p.y); }
    constexpr CPoint operator-() const { return CPoint(-x, -y); }
};
