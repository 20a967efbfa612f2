// The distinct byte values of a rectangle of an 8-bit bitmap, numbered in order of first
// appearance (row by row, left to right): the region encoder chooses between a palette form and a
// plain form with it and translates pixel values into palette indexes.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"

#include <array>
#include <cstdint>
#include <memory>

namespace rdshared {

class ColorIndexTable {
public:
    ColorIndexTable() { m_index.fill(-1); }

    // Numbers the bytes at row × stride + column of the rectangle (right and bottom exclusive); an
    // empty rectangle gives an empty table. A rectangle that leaves the buffer's rows or memory is
    // refused (false) and also leaves the table empty.
    bool Build(const CBitmapBuffer& bitmap, const CRect& rect);

    // The value's palette index; 255 for a value that does not occur.
    uint8_t IndexOf(uint8_t value) const { return uint8_t(m_index[value]); }
    // The smallest value that does not occur; 0 when all 256 do.
    uint8_t FirstUnusedValue() const;
    // GetCount() bytes: entry i is the value whose index is i.
    std::shared_ptr<uint8_t[]> GetPalette() const;
    int32_t GetCount() const { return m_count; }

private:
    std::array<int16_t, 256> m_index;
    int32_t m_count = 0;
};

} // namespace rdshared
