#include "crypto/BlockChecksum.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <nmmintrin.h>
#define RD_CRC32C_HARDWARE 1
#endif

namespace rdhelper {

namespace {

constexpr uint32_t kCastagnoliReflected = 0x82F63B78;

// Slicing by 8: Tables[k][b] is the register after byte b followed by k zero bytes, so eight
// bytes are folded with eight look-ups and no dependency between them.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeSliceTables()
{
    SliceTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? kCastagnoliReflected : 0);
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (uint32_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
    return tables;
}

constexpr SliceTables kTables = MakeSliceTables();

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t ComputeBlockChecksumPortable(const uint8_t* data, uint32_t length)
{
    if (length == 0 || data == nullptr)
        return 0;
    const auto& t = kTables;
    uint32_t crc = 0;
    for (; length >= 8; data += 8, length -= 8) {
        const uint32_t low = crc ^ ReadLE32(data);
        const uint32_t high = ReadLE32(data + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; length > 0; ++data, --length)
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
    return crc;
}

namespace {

#ifdef RD_CRC32C_HARDWARE
// The crc32 instruction folds with the same reflected polynomial and leaves pre- and
// post-inversion to software, so starting it from 0 gives this checksum directly. Three streams
// would hide the instruction's latency; one already runs at several bytes a cycle, which is
// enough for the headers and payloads hashed here.
__attribute__((target("sse4.2"))) uint32_t ComputeBlockChecksumHardware(const uint8_t* data, uint32_t length)
{
    uint64_t crc = 0;
    // Four words a turn keep the loop's own branch out of the way of the instruction chain.
    for (; length >= 32; data += 32, length -= 32) {
        uint64_t words[4];
        std::memcpy(words, data, 32);
        crc = _mm_crc32_u64(crc, words[0]);
        crc = _mm_crc32_u64(crc, words[1]);
        crc = _mm_crc32_u64(crc, words[2]);
        crc = _mm_crc32_u64(crc, words[3]);
    }
    for (; length >= 8; data += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        crc = _mm_crc32_u64(crc, word);
    }
    uint32_t crc32 = uint32_t(crc);
    for (; length > 0; ++data, --length)
        crc32 = _mm_crc32_u8(crc32, *data);
    return crc32;
}

const bool kHardwareCrc = __builtin_cpu_supports("sse4.2");
#endif

} // namespace

uint32_t ComputeBlockChecksum(const uint8_t* data, uint32_t length)
{
    if (length == 0 || data == nullptr)
        return 0;
#ifdef RD_CRC32C_HARDWARE
    if (kHardwareCrc)
        return ComputeBlockChecksumHardware(data, length);
#endif
    return ComputeBlockChecksumPortable(data, length);
}

uint32_t ComputeCrc32(const uint8_t* data, uint32_t length)
{
    if (length == 0 || data == nullptr)
        return 0;
    return uint32_t(crc32_z(0, data, length));
}

int32_t ComputeByteSum(const uint8_t* data, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    return int32_t(sum);
}

} // namespace rdhelper
