// A UDP command buffer: one datagram, a transport command in version 1 framing as its content and
// the fixed header of its layout kept in fields of its own. The socket moves header and content as
// one sequence of byte ranges, so the header is never copied into the content. The receive caches
// order, hold and strip such buffers before the carrier reads them; on the sending side the send
// queue, the flow control and its send cache read the marks that decide how it is sent. Users hold
// buffers through UdpCmdBufferHandle, which gives them back to their factory's pool.
#pragma once

#include "transport/ICmdBuffer.h"
#include "transport/UdpPacketNumber.h"

#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

// Up to four byte ranges that travel as one datagram: the header fields, then the content.
template <class Byte>
struct UdpByteRanges {
    struct Range {
        Byte* data;
        std::size_t size;
    };
    static constexpr std::size_t kMaxRanges = 4;
    std::array<Range, kMaxRanges> ranges{};
    std::size_t count = 0;

    void Add(Byte* data, std::size_t size) { ranges[count++] = {data, size}; }
    const Range* begin() const { return ranges.data(); }
    const Range* end() const { return ranges.data() + count; }
    std::size_t TotalSize() const
    {
        std::size_t total = 0;
        for (const Range& range : *this)
            total += range.size;
        return total;
    }
};
using UdpMutableBuffers = UdpByteRanges<uint8_t>;
using UdpConstBuffers = UdpByteRanges<const uint8_t>;

class IUdpCmdBuffer : public ICmdBuffer {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    static constexpr uint8_t kFirstPiece = 1;
    static constexpr uint8_t kLastPiece = 2;
    static constexpr uint8_t kTolerant = 4;
    static constexpr uint8_t kSequenced = 8;
    static constexpr uint8_t kDeliveryFlag4 = 16;
    static constexpr uint8_t kDeliveryFlag5 = 32;

    static constexpr uint32_t kSmallCapacity = 1008;
    static constexpr uint32_t kLargeCapacity = 65535;

    // ICmdBuffer's side of the datagram: Prepare and Data give the content's room and bytes;
    // Commit, Consume and Size count datagram bytes, header included (a count shorter than the
    // header moves nothing).

    // For receiving: the header fields, then `count` bytes of room behind the content.
    virtual UdpMutableBuffers PrepareDatagram(std::size_t count) = 0;
    // For sending: the header fields, then the whole content.
    virtual UdpConstBuffers DatagramData() const = 0;

    // The pool that takes the buffer back: legacy 0, PLC 1, PLC protected 2.
    virtual int GetPoolIndex() const = 0;
    // 1008 or 65535.
    virtual uint32_t GetCapacity() const = 0;
    // The content becomes the command's version 1 frame; the header fields that come from the
    // command are set.
    virtual void Assign(const rdhelper::CCommand& command) = 0;
    // No handlers, no resend mark, a zero header and no content.
    virtual void Reset() = 0;
    // PLC layouts: every header field 0.
    virtual void ResetHeader() = 0;

    // A receive into PrepareDatagram's ranges completed with `count` datagram bytes: the peeks
    // see only those, and header bytes the datagram did not reach read 0, so nothing of an
    // earlier datagram in a pooled buffer shows through.
    virtual void SetReceivedSize(std::size_t count) = 0;
    // The type byte of the version 1 header, 0 while fewer than 5 bytes are held.
    virtual uint16_t GetCCmdType() const = 0;
    // The same for received bytes not committed yet; 0 when fewer than 5 were prepared.
    virtual uint16_t PeekCCmdType() = 0;
    // The first `count` received bytes not committed yet, or null.
    virtual const uint8_t* PeekCCmdBuffer(std::size_t count) = 0;

    virtual UdpPacketNumber GetPacketNumber() const = 0;
    virtual void SetPacketNumber(const UdpPacketNumber& number) = 0;
    virtual UdpPacketNumber GetAckNumber() const = 0;
    virtual void SetAckNumber(const UdpPacketNumber& number) = 0;
    virtual bool IsProtected() const = 0;
    virtual void SetProtectedNumber(const UdpPacketNumber& number) = 0;

    virtual uint8_t GetDeliveryFlags() const = 0;
    virtual void AddDeliveryFlags(uint8_t flags) = 0;

    virtual bool CheckTag(uint16_t tag) const = 0;
    virtual void SetTag(uint16_t tag) = 0;
    virtual uint16_t GetTag() const = 0;

    // The completion handler runs when the datagram has been written, the ack handler when the
    // send cache saw the packet acknowledged.
    virtual void SetHandlers(Handler completion, Handler ack) = 0;
    virtual Handler& GetCompletionHandler() = 0;
    virtual const Handler& GetCompletionHandler() const = 0;
    virtual Handler& GetAckHandler() = 0;
    virtual const Handler& GetAckHandler() const = 0;

    // The priority mark: set on everything sent outside the numbered stream (control commands
    // sent directly, packets sent again on request). Such a buffer leaves the send queue ahead
    // of the others, without asking the flow control, and is never cached again.
    virtual bool IsResend() const = 0;
    virtual void SetResend(bool resend) = 0;

    bool IsFirstPiece() const { return GetDeliveryFlags() & kFirstPiece; }
    bool IsLastPiece() const { return GetDeliveryFlags() & kLastPiece; }
    // Loss-tolerant stream: whole messages are delivered, incomplete ones dropped.
    bool IsTolerant() const { return GetDeliveryFlags() & kTolerant; }
    bool IsSequenced() const { return GetDeliveryFlags() & kSequenced; }
    bool IsDeliveryFlag4Set() const { return GetDeliveryFlags() & kDeliveryFlag4; }
    bool IsDeliveryFlag5Set() const { return GetDeliveryFlags() & kDeliveryFlag5; }
    // The packet must be acknowledged, so the send cache keeps it once sent.
    bool IsCacheable() const { return IsSequenced() && !IsTolerant() && !IsResend(); }
};

} // namespace rdasiolib
