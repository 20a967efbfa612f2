// The distinct colours of one tile: an open-addressing table from pixel value to palette index
// that the tile encoder fills while it scans a tile, and from which a palette tile's palette is
// built. The table is a fixed array, so filling it allocates nothing.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstdint>

namespace rdshared {

class CColorHash {
public:
    static constexpr uint32_t kSlotCount = 1021; // a prime; callers stop at 256 colours

    CColorHash() { Reset(); }

    void Reset();
    // The colour's index, -1 when it is not in the table.
    int32_t Find(uint32_t colour) const;
    // The number of distinct colours after the call; a new colour gets the count before it.
    int32_t Insert(uint32_t colour);
    int32_t GetCount() const { return m_count; }
    // count × B bytes, B = 3 for 32-bit pixels and 2 otherwise: the smallest colour, then the
    // difference of each colour to the one before in ascending order, least significant byte
    // first. Renumbers every colour to its palette position. Empty for an empty table.
    rdhelper::ByteArrayTuple BuildPalette(uint32_t bitsPerPixel);

private:
    struct Slot {
        uint32_t colour;
        int32_t index;
    };

    uint32_t Probe(uint32_t colour) const;

    int32_t m_count = 0;
    std::array<Slot, kSlotCount> m_slots;
};

// The colour class that decides how a tile of n distinct colours is coded: 0 none, 1 one colour,
// 2 two colours, 3 palette with 128-code runs (3 … 128), 4 palette with marker runs (129 … 255),
// 5 JPEG or planar (256 and more).
int32_t ClassifyColorCount(int32_t n);

} // namespace rdshared
