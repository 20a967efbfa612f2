// A UDP command buffer as the receiving side sees it: the bytes of one transport command (its
// version 1 header first) and the delivery flags that travelled with the datagram. The receive
// caches order, hold and strip such buffers before the carrier reads them.
#pragma once

#include "transport/ICmdBuffer.h"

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

    bool IsFirstPiece() const { return GetDeliveryFlags() & kFirstPiece; }
    bool IsLastPiece() const { return GetDeliveryFlags() & kLastPiece; }
    // Loss-tolerant stream: whole messages are delivered, incomplete ones dropped.
    bool IsTolerant() const { return GetDeliveryFlags() & kTolerant; }
    bool IsSequenced() const { return GetDeliveryFlags() & kSequenced; }
};

} // namespace rdasiolib
