// A cursor over a fuzz input that the structured targets read their choices from: past the end
// it reads zeros and takes nothing, so every input drives a complete run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Has(size_t n) const { return m_size - m_position >= n; }
    bool Empty() const { return m_position >= m_size; }
    uint8_t Byte() { return Has(1) ? m_data[m_position++] : 0; }
    int32_t I16()
    {
        const uint16_t low = Byte();
        return int16_t(uint16_t(low | uint16_t(Byte()) << 8));
    }
    // Up to n bytes; got says how many there were.
    const uint8_t* Take(size_t n, size_t& got)
    {
        got = std::min(n, m_size - m_position);
        const uint8_t* p = m_data + m_position;
        m_position += got;
        return p;
    }

    // Up to n bytes, as a copy.
    std::vector<uint8_t> Bytes(size_t n)
    {
        size_t got = 0;
        const uint8_t* p = Take(n, got);
        return std::vector<uint8_t>(p, p + got);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

} // namespace rdfuzz
