#include "screen/CSimpleHash.h"

#include <algorithm>
#include <cstring>

namespace rdshared {

CSimpleHash::CSimpleHash(uint32_t capacity)
    : m_slots(new THashElement[std::max(capacity, kModulus)]), m_capacity(std::max(capacity, kModulus))
{
    std::memset(m_slots.get(), 0xFF, sizeof(THashElement) * m_capacity);
}

uint32_t CSimpleHash::Probe(uint32_t key) const
{
    uint32_t slot = key % kModulus;
    for (uint32_t steps = 0; steps < m_capacity; ++steps) {
        const THashElement& element = m_slots[slot];
        if (element.value == -1 || element.key == key)
            return slot;
        slot = (slot + 1) % m_capacity;
    }
    return m_capacity;
}

void CSimpleHash::Insert(uint32_t key, int32_t value)
{
    const uint32_t slot = Probe(key);
    if (slot < m_capacity)
        m_slots[slot] = {key, value};
}

int32_t CSimpleHash::Lookup(uint32_t key) const
{
    const uint32_t slot = Probe(key);
    return slot < m_capacity ? m_slots[slot].value : -1;
}

} // namespace rdshared
