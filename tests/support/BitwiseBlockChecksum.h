// The block checksum worked out bit by bit from its definition (reflected Castagnoli polynomial,
// register starting at 0, no final inversion), for tests that check the table-driven one and the
// checksums that travel in front of encrypted pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rdtest {

inline uint32_t BitwiseBlockChecksum(const uint8_t* data, std::size_t length)
{
    uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
    }
    return crc;
}

} // namespace rdtest
