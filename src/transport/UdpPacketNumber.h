// The packet number of the UDP transmission control, passed by value: a 32-bit number, or none.
#pragma once

#include <cstdint>

namespace rdasiolib {

struct UdpPacketNumber {
    uint32_t number = 0;
    bool none = false;  // set: there is no number (the value of `number` means nothing)
    bool operator==(const UdpPacketNumber&) const = default;
};

} // namespace rdasiolib
