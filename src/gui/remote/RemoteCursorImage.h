// A cursor image as the view shows it: ARGB words 0xAARRGGBB (not premultiplied), rows top-down,
// with its hot spot. Made from the partner's cursor command and from the local X cursor.
#pragma once

#include "screen/NSGeometry.h"

#include <cstdint>
#include <vector>

namespace rdgui {

struct RemoteCursorImage {
    uint32_t width = 0;
    uint32_t height = 0;
    NSPoint hotSpot;
    std::vector<uint32_t> argb;
};

} // namespace rdgui
