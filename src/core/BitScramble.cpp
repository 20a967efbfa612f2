#include "core/BitScramble.h"

#include "core/Logging.h"

#include <bit>
#include <cstring>

namespace rdhelper {

namespace {

// Bits are numbered from the least significant bit of byte 0, so that on a little-endian machine a
// 64-bit word of the payload rotates with plain shifts.
constexpr unsigned R = ScrambleRotationBits;
static_assert(R > 0 && R < 8, "the rotation works within neighbouring bytes");

// Byte i of the scrambled string takes its high bits from byte i + 1.
inline uint8_t Left(uint8_t current, uint8_t next)
{
    return static_cast<uint8_t>((current >> R) | (next << (8 - R)));
}

// Byte i of the unscrambled string takes its low bits from byte i - 1.
inline uint8_t Right(uint8_t current, uint8_t previous)
{
    return static_cast<uint8_t>((current << R) | (previous >> (8 - R)));
}

inline uint64_t Load64(const uint8_t* in)
{
    uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

inline void Store64(uint8_t* out, uint64_t word) { std::memcpy(out, &word, sizeof word); }

constexpr uint64_t TopBits = ~((uint64_t{1} << (64 - R)) - 1);
constexpr uint64_t BottomBits = (uint64_t{1} << R) - 1;

// destination[i] = Left(source[i], source[i + 1]) for i < count; source holds count + 1 bytes.
inline __attribute__((always_inline)) void LeftRangeBody(const uint8_t* __restrict source,
                                                         uint8_t* __restrict destination, size_t count)
{
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The word shifts within itself; its top bits come from the first byte of the next word.
        const size_t words = count / 8;
#pragma GCC unroll 4
        for (size_t w = 0; w < words; ++w)
            Store64(destination + 8 * w,
                    (Load64(source + 8 * w) >> R) | ((Load64(source + 8 * w + 1) << (8 - R)) & TopBits));
        i = 8 * words;
    }
    for (; i < count; ++i)
        destination[i] = Left(source[i], source[i + 1]);
}

// destination[j] = Right(source[j], source[j - 1]) for 0 < j < length.
inline __attribute__((always_inline)) void RightRangeBody(const uint8_t* __restrict source,
                                                          uint8_t* __restrict destination, size_t length)
{
    size_t j = 1;
    if constexpr (std::endian::native == std::endian::little) {
        if (length >= 16) {
            // Byte by byte up to the first whole word, so that the stores stay aligned with the buffer.
            for (; j < 8; ++j)
                destination[j] = Right(source[j], source[j - 1]);
            // The word shifts within itself; its bottom bits come from the byte before it.
            const size_t words = (length - 8) / 8;
            const uint8_t* in = source + 8;
            uint8_t* out = destination + 8;
#pragma GCC unroll 4
            for (size_t w = 0; w < words; ++w)
                Store64(out + 8 * w,
                        (Load64(in + 8 * w) << R) | ((Load64(in + 8 * w - 1) >> (8 - R)) & BottomBits));
            j = 8 + 8 * words;
        }
    }
    for (; j < length; ++j)
        destination[j] = Right(source[j], source[j - 1]);
}

// The copying rotations carry the payload traffic; a processor with AVX2 takes twice the bytes
// per step. The choice is made by hand rather than through an ifunc, which would run before the
// sanitizers are set up.
#if defined(__x86_64__) && defined(__GNUC__)
#define RD_DISPATCH_AVX2 1

__attribute__((target("avx2"))) void LeftRangeAvx2(const uint8_t* source, uint8_t* destination, size_t count)
{
    LeftRangeBody(source, destination, count);
}

__attribute__((target("avx2"))) void RightRangeAvx2(const uint8_t* source, uint8_t* destination, size_t length)
{
    RightRangeBody(source, destination, length);
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

void LeftRange(const uint8_t* source, uint8_t* destination, size_t count)
{
#ifdef RD_DISPATCH_AVX2
    if (HasAvx2())
        return LeftRangeAvx2(source, destination, count);
#endif
    LeftRangeBody(source, destination, count);
}

void RightRange(const uint8_t* source, uint8_t* destination, size_t length)
{
#ifdef RD_DISPATCH_AVX2
    if (HasAvx2())
        return RightRangeAvx2(source, destination, length);
#endif
    RightRangeBody(source, destination, length);
}

} // namespace

void BitScramble(uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0)
        return;
    const uint8_t first = bytes[0];
    // Forward: each step reads a byte that has not been rewritten yet.
    for (uint32_t i = 0; i + 1 < length; ++i)
        bytes[i] = Left(bytes[i], bytes[i + 1]);
    bytes[length - 1] = Left(bytes[length - 1], first);
}

void BitDescramble(uint8_t* bytes, uint32_t length)
{
    if (!bytes) {
        if (length != 0)
            RD_LOG(LogLevel::Critical, L"rdhelper::BitDescramble(): sData passed to be descrambled is NULL!");
        return;
    }
    if (length == 0)
        return;
    const uint8_t last = bytes[length - 1];
    // Backward, for the same reason as above.
    for (uint32_t i = length - 1; i > 0; --i)
        bytes[i] = Right(bytes[i], bytes[i - 1]);
    bytes[0] = Right(bytes[0], last);
}

void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length, uint8_t following)
{
    if (length == 0)
        return;
    LeftRange(source, destination, length - 1);
    destination[length - 1] = Left(source[length - 1], following);
}

void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length)
{
    if (length != 0)
        BitScrambleCopy(source, destination, length, source[0]);
}

void BitDescrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length)
{
    if (length == 0)
        return;
    destination[0] = Right(source[0], source[length - 1]);
    RightRange(source, destination, length);
}

} // namespace rdhelper
