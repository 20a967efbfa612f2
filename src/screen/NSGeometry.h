// The interface's floating-point geometry and its conversions to and from the whole-pixel records.
// Nothing flips the vertical axis; callers do that where a view is not flipped.
#pragma once

#include "screen/CPoint.h"
#include "screen/CRect.h"
#include "screen/CSize.h"

#include <algorithm>
#include <cstdint>

struct NSPoint {
    float x = 0;
    float y = 0;
};

struct NSSize {
    float width = 0;
    float height = 0;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

inline NSRect NSRectFromCRect(const CRect& r)
{
    return NSRect{NSPoint{float(r.left), float(r.top)}, NSSize{float(r.Width()), float(r.Height())}};
}

// Edges truncated toward zero; a negative size still yields left ≤ right and top ≤ bottom.
inline CRect CRectFromNSRect(const NSRect& r)
{
    const float x0 = r.origin.x;
    const float x1 = r.origin.x + r.size.width;
    const float y0 = r.origin.y;
    const float y1 = r.origin.y + r.size.height;
    return CRect(int32_t(std::min(x0, x1)), int32_t(std::min(y0, y1)), int32_t(std::max(x0, x1)),
                 int32_t(std::max(y0, y1)));
}

inline NSPoint NSPointFromCPoint(const CPoint& p) { return NSPoint{float(p.x), float(p.y)}; }
inline NSSize NSSizeFromCSize(const CSize& s) { return NSSize{float(s.cx), float(s.cy)}; }
inline CSize CSizeFromNSSize(const NSSize& s) { return CSize(int32_t(s.width), int32_t(s.height)); }
