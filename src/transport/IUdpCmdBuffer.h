// A datagram of the UDP transport as its send queue, flow control and send cache see it: the
// bytes of one command (ICmdBuffer) with the marks that decide how the UDP connection sends it.
// The datagram layouts with their headers implement it.
#pragma once

#include "transport/ICmdBuffer.h"
#include "transport/UdpPacketNumber.h"

namespace rdasiolib {

class IUdpCmdBuffer : public ICmdBuffer {
public:
    // The priority mark: set on everything sent outside the numbered stream (control commands
    // sent directly, packets sent again on request). Such a buffer leaves the send queue ahead
    // of the others, without asking the flow control, and is never cached again.
    virtual bool IsResend() const = 0;
    virtual void SetResend(bool resend) = 0;
    // The packet must be acknowledged: numbered, not tolerant of loss, not a resend.
    virtual bool IsCacheable() const = 0;
    virtual UdpPacketNumber GetPacketNumber() const = 0;
};

} // namespace rdasiolib
