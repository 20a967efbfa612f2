#include "core/BitScramble.h"

#include "core/Logging.h"

namespace rdhelper {

namespace {

constexpr unsigned R = ScrambleRotationBits;
static_assert(R > 0 && R < 8, "the rotation works within neighbouring bytes");

// Byte i of the string rotated left by R bits takes its low bits from byte i + 1.
inline uint8_t Left(uint8_t current, uint8_t next)
{
    return static_cast<uint8_t>((current << R) | (next >> (8 - R)));
}

// Byte i of the string rotated right by R bits takes its high bits from byte i - 1.
inline uint8_t Right(uint8_t current, uint8_t previous)
{
    return static_cast<uint8_t>((current >> R) | (previous << (8 - R)));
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

void BitScrambleCopy(const uint8_t* __restrict source, uint8_t* __restrict destination, uint32_t length,
                     uint8_t following)
{
    if (length == 0)
        return;
    for (uint32_t i = 0; i + 1 < length; ++i)
        destination[i] = Left(source[i], source[i + 1]);
    destination[length - 1] = Left(source[length - 1], following);
}

void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length)
{
    if (length != 0)
        BitScrambleCopy(source, destination, length, source[0]);
}

void BitDescrambleCopy(const uint8_t* __restrict source, uint8_t* __restrict destination, uint32_t length)
{
    if (length == 0)
        return;
    destination[0] = Right(source[0], source[length - 1]);
    for (uint32_t i = 1; i < length; ++i)
        destination[i] = Right(source[i], source[i - 1]);
}

} // namespace rdhelper
