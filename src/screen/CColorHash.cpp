#include "screen/CColorHash.h"

#include <algorithm>
#include <utility>

namespace rdshared {

void CColorHash::Reset()
{
    m_slots.fill(Slot{0xFFFFFFFFu, -1});
    m_count = 0;
}

// Stops at the slot holding the colour or at the first empty one. The table is never full: the
// callers insert at most 256 colours into 1021 slots.
uint32_t CColorHash::Probe(uint32_t colour) const
{
    uint32_t slot = colour % kSlotCount;
    while (m_slots[slot].colour != colour && m_slots[slot].index != -1)
        slot = (slot + 1) % kSlotCount;
    return slot;
}

int32_t CColorHash::Find(uint32_t colour) const
{
    return m_slots[Probe(colour)].index;
}

int32_t CColorHash::Insert(uint32_t colour)
{
    // Past this many colours every slot would be taken and the probe would not end.
    if (m_count >= int32_t(kSlotCount) - 1)
        return m_count;
    Slot& slot = m_slots[Probe(colour)];
    if (slot.index == -1) {
        slot.colour = colour;
        slot.index = m_count++;
    }
    return m_count;
}

rdhelper::ByteArrayTuple CColorHash::BuildPalette(uint32_t bitsPerPixel)
{
    std::array<std::pair<uint32_t, uint32_t>, kSlotCount> used;
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (m_slots[slot].index != -1)
            used[n++] = {m_slots[slot].colour, slot};
    if (n == 0)
        return {};
    std::sort(used.begin(), used.begin() + n);

    const uint32_t width = bitsPerPixel == 32 ? 3 : 2;
    rdhelper::ByteArrayTuple palette = rdhelper::ByteArrayTuple::Allocate(n * width);
    uint8_t* out = palette.data.get();
    uint32_t previous = 0;
    for (uint32_t k = 0; k < n; ++k) {
        m_slots[used[k].second].index = int32_t(k);
        const uint32_t value = used[k].first - previous;
        for (uint32_t b = 0; b < width; ++b)
            *out++ = uint8_t(value >> (8 * b));
        previous = used[k].first;
    }
    return palette;
}

int32_t ClassifyColorCount(int32_t n)
{
    if (n <= 0)
        return 0;
    if (n <= 2)
        return n;
    if (n <= 128)
        return 3;
    if (n <= 255)
        return 4;
    return 5;
}

} // namespace rdshared
