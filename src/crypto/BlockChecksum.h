// Checksums over a block of bytes: the block checksum that guards each session-key encrypted
// chunk of the command transport, the standard CRC-32 of the screen caches, and the byte sum of
// the own public keys that the master login compares.
#pragma once

#include <cstdint>

namespace rdhelper {

// CRC-32C (reflected Castagnoli polynomial 0x82F63B78) with the register starting at 0 and no
// final inversion, as the peers compute it: "123456789" gives 0x58E3FA20, not the usual
// 0xE3069283. 0 for an empty block.
// Through the processor's crc32 instruction where it has one.
uint32_t ComputeBlockChecksum(const uint8_t* data, uint32_t length);
// The same from tables alone, as processors without the instruction compute it.
uint32_t ComputeBlockChecksumPortable(const uint8_t* data, uint32_t length);
// IEEE 802.3 CRC-32, the value zlib's crc32 gives when started from 0. 0 for an empty block.
uint32_t ComputeCrc32(const uint8_t* data, uint32_t length);
// Every byte as unsigned, summed in 32 bits.
int32_t ComputeByteSum(const uint8_t* data, uint32_t length);

} // namespace rdhelper
