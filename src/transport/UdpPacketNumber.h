// The packet number of the UDP transmission control, passed by value: a 32-bit number, or none.
#pragma once

#include <cstdint>

namespace rdasiolib {

struct UdpPacketNumber {
    uint32_t number = 0;
    bool none = false;  // set: there is no number (the value of `number` means nothing)
    bool operator==(const UdpPacketNumber&) const = default;
};

// Serial order of packet and sequence numbers: x comes before y when y - x (mod 2^32) is 1 to
// 0x7FFFFFFE.
constexpr uint32_t kSequenceSerialHalf = 0x7FFFFFFE;
constexpr bool SequenceBefore(uint32_t x, uint32_t y)
{
    const uint32_t ahead = y - x;
    return ahead >= 1 && ahead <= kSequenceSerialHalf;
}

// An ordering of numbers that all lie within half the number space of one another.
struct SerialLess {
    bool operator()(uint32_t x, uint32_t y) const { return SequenceBefore(x, y); }
};

} // namespace rdasiolib
