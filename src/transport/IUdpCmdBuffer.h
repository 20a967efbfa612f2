// A UDP command buffer: the bytes of one transport command (its version 1 header first) and the
// delivery flags that travel with its datagram. The receive caches order, hold and strip such
// buffers before the carrier reads them; on the sending side the send queue, the flow control and
// its send cache read the marks that decide how the UDP connection sends one.
#pragma once

#include "transport/ICmdBuffer.h"
#include "transport/UdpPacketNumber.h"

#include <cstdint>

namespace rdasiolib {

class IUdpCmdBuffer : public ICmdBuffer {
public:
    static constexpr uint8_t kFirstPiece = 1;
    static constexpr uint8_t kLastPiece = 2;
    static constexpr uint8_t kTolerant = 4;
    static constexpr uint8_t kSequenced = 8;

    // The type byte of the version 1 header, 0 while fewer than 5 bytes are held.
    virtual uint16_t GetCCmdType() const = 0;
    virtual uint8_t GetDeliveryFlags() const = 0;
    // The priority mark: set on everything sent outside the numbered stream (control commands
    // sent directly, packets sent again on request). Such a buffer leaves the send queue ahead
    // of the others, without asking the flow control, and is never cached again.
    virtual bool IsResend() const = 0;
    virtual void SetResend(bool resend) = 0;
    virtual UdpPacketNumber GetPacketNumber() const = 0;

    bool IsFirstPiece() const { return GetDeliveryFlags() & kFirstPiece; }
    bool IsLastPiece() const { return GetDeliveryFlags() & kLastPiece; }
    // Loss-tolerant stream: whole messages are delivered, incomplete ones dropped.
    bool IsTolerant() const { return GetDeliveryFlags() & kTolerant; }
    bool IsSequenced() const { return GetDeliveryFlags() & kSequenced; }
    // The packet must be acknowledged, so the send cache keeps it once sent.
    bool IsCacheable() const { return IsSequenced() && !IsTolerant() && !IsResend(); }
};

} // namespace rdasiolib
