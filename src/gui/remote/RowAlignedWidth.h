// The width of a screen row padded to whole 32-bit words, shared by the panel that announces a
// format and the view's image processor that sizes its conversion buffer by it.
#pragma once

#include <cstdint>

namespace rdgui {

// ((width × depth + 31) rounded down to a multiple of 32) / depth, or width when the depth is 0.
constexpr uint32_t RowAlignedWidth(uint32_t width, uint32_t bitsPerPixel)
{
    if (bitsPerPixel == 0)
        return width;
    return uint32_t(((uint64_t(width) * bitsPerPixel + 31) & ~uint64_t(31)) / bitsPerPixel);
}

} // namespace rdgui
