// Checksums over a block of bytes: the CRC-32 that guards each session-key encrypted chunk of the
// command transport, the same CRC for the screen caches, and the byte sum of the own public keys
// that the master login compares.
#pragma once

#include <cstdint>

namespace rdhelper {

// IEEE 802.3 CRC-32, the value zlib's crc32 gives when started from 0. 0 for an empty block.
uint32_t ComputeBlockChecksum(const uint8_t* data, uint32_t length);
uint32_t ComputeCrc32(const uint8_t* data, uint32_t length);
// Every byte as unsigned, summed in 32 bits.
int32_t ComputeByteSum(const uint8_t* data, uint32_t length);

} // namespace rdhelper
