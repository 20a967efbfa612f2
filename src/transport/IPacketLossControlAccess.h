// What the flow control of a UDP connection may call on the packet-loss control of the same pair:
// how far this side has received, which every outgoing numbered packet carries, and that numbered
// packets now wait for the partner's acknowledgement.
#pragma once

#include "transport/UdpPacketNumber.h"

namespace rdasiolib {

class IPacketLossControlAccess {
public:
    virtual ~IPacketLossControlAccess() = default;
    virtual UdpPacketNumber GetAckNumber() = 0;
    // A numbered packet went out and waits for its acknowledgement.
    virtual void PacketsInFlight() {}
};

} // namespace rdasiolib
