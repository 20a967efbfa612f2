// What the packet-loss control of a UDP connection may call on the flow control of the same pair:
// the highest packet it sent (for its own acknowledgements), whether any still waits for the
// partner's acknowledgement, and the partner's acknowledgements.
#pragma once

#include "transport/UdpPacketNumber.h"

#include <array>
#include <cstdint>

namespace rdasiolib {

class IFlowControlAccess {
public:
    // The detail block that travels with an acknowledgement; all zeros in this system.
    using AckDetail = std::array<uint8_t, 32>;

    virtual ~IFlowControlAccess() = default;
    virtual UdpPacketNumber GetHighestSentNumber() = 0;
    virtual bool HasUnacknowledged() { return false; }
    // The partner has every numbered packet up to and including this one.
    virtual void PacketsAcknowledged(const UdpPacketNumber& upTo) = 0;
    virtual void OnAcknowledgement(const UdpPacketNumber& acknowledged, const AckDetail& detail) = 0;
};

} // namespace rdasiolib
