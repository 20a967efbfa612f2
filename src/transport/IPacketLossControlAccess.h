// What the flow control of a UDP connection may call on the packet-loss control of the same pair:
// how far this side has received, which every outgoing numbered packet carries.
#pragma once

#include "transport/UdpPacketNumber.h"

namespace rdasiolib {

class IPacketLossControlAccess {
public:
    virtual ~IPacketLossControlAccess() = default;
    virtual UdpPacketNumber GetAckNumber() = 0;
};

} // namespace rdasiolib
