// A rectangle in whole pixels; right and bottom lie one past the last column and row.
#pragma once

#include "screen/CPoint.h"
#include "screen/CSize.h"

#include <algorithm>
#include <cstdint>

struct CRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    constexpr CRect(const CPoint& origin, const CSize& size)
        : left(origin.x), top(origin.y), right(origin.x + size.cx), bottom(origin.y + size.cy)
    {
    }

    constexpr void SetRect(int32_t l, int32_t t, int32_t r, int32_t b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    constexpr void SetRectEmpty() { SetRect(0, 0, 0, 0); }

    // Either may be negative for a rectangle whose edges are the wrong way round.
    constexpr int32_t Width() const { return right - left; }
    constexpr int32_t Height() const { return bottom - top; }
    constexpr CSize Size() const { return CSize(Width(), Height()); }
    constexpr CPoint TopLeft() const { return CPoint(left, top); }

    constexpr bool IsRectEmpty() const { return left >= right || top >= bottom; }
    constexpr bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    constexpr void OffsetRect(const CPoint& by)
    {
        left += by.x;
        right += by.x;
        top += by.y;
        bottom += by.y;
    }

    // The overlap of a and b; all 0 and false when they do not overlap.
    constexpr bool IntersectRect(const CRect& a, const CRect& b)
    {
        SetRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
        if (left < right && top < bottom) {
            return true;
        }
        SetRectEmpty();
        return false;
    }

    // The smallest rectangle holding a and b; an empty input does not count.
    constexpr bool UnionRect(const CRect& a, const CRect& b)
    {
        const bool aEmpty = a.IsRectEmpty();
        const bool bEmpty = b.IsRectEmpty();
        if (aEmpty && bEmpty) {
            SetRectEmpty();
            return false;
        }
        if (aEmpty || bEmpty) {
            *this = aEmpty ? b : a;
            return true;
        }
        SetRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom));
        return true;
    }

    constexpr bool operator==(const CRect&) const = default;
};
