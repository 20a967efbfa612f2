/*
 * Maps byte values to dense palette indexes and back. Build fills the table that the const methods
 * read, so results describe the last call. Scanning stops once 256 values are found.
 */
#include "screen/ColorIndexTable.h"

namespace rdshared {

bool ColorIndexTable::Build(const CBitmapBuffer& bitmap, const CRect& rect)
{
    m_index.fill(-1);
    m_count = 0;
    if (rect.top >= rect.bottom || rect.left >= rect.right)
        return true;
    // The right edge is held against the stride, not the width, so padding bytes may be numbered.
    // Comparing as 64-bit keeps large unsigned sizes from turning negative.
    if (rect.left < 0 || rect.top < 0 || !bitmap.GetData() || int64_t(rect.right) > int64_t(bitmap.GetStride()) ||
        int64_t(rect.bottom) > int64_t(bitmap.GetHeight()))
        return false;

    const size_t stride = bitmap.GetStride();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = bitmap.GetData() + size_t(y) * stride;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            int16_t& index = m_index[row[x]];
            if (index < 0) {
                index = int16_t(m_count++);
                // Every value has its index: the rest of the rectangle cannot change the table.
                if (m_count == 256)
                    return true;
            }
        }
    }
    return true;
}

uint8_t ColorIndexTable::FirstUnusedValue() const
{
    for (int value = 0; value < 256; ++value)
        if (m_index[value] < 0)
            return uint8_t(value);
    return 0;
}

std::shared_ptr<uint8_t[]> ColorIndexTable::GetPalette() const
{
    // An empty table gives a zero-length array, which must not be read.
    std::shared_ptr<uint8_t[]> palette(new uint8_t[size_t(m_count)]);
    for (int value = 0; value < 256; ++value)
        if (m_index[value] >= 0)
            palette[size_t(m_index[value])] = uint8_t(value);
    return palette;
}

} // namespace rdshared
