#include "transport/ReconnectToSessionRecord.h"

namespace rdasiolib {

namespace {

uint16_t ReadU16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }

uint32_t ReadU32(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

void WriteU16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void WriteU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

} // namespace

std::optional<ReconnectToSessionRecord> ReconnectToSessionRecord::Read(const uint8_t* data, uint32_t length)
{
    if (!data || length < kSize)
        return std::nullopt;
    return ReconnectToSessionRecord{ReadU16(data + 2), ReadU32(data + 4)};
}

std::array<uint8_t, ReconnectToSessionRecord::kSize> ReconnectToSessionRecord::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    WriteU16(bytes.data(), kTag);
    WriteU16(bytes.data() + 2, randomPart);
    WriteU32(bytes.data() + 4, number);
    return bytes;
}

std::optional<uint16_t> ReconnectToSessionAnswerRecord::ReadResult(const uint8_t* data, uint32_t length)
{
    if (!data || length < kSize)
        return std::nullopt;
    return ReadU16(data + 2);
}

std::array<uint8_t, ReconnectToSessionAnswerRecord::kSize> ReconnectToSessionAnswerRecord::ToBytes(uint16_t result)
{
    std::array<uint8_t, kSize> bytes{};
    WriteU16(bytes.data(), kTag);
    WriteU16(bytes.data() + 2, result);
    return bytes;
}

} // namespace rdasiolib
