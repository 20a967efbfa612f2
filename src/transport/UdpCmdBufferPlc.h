// The datagrams of packet-loss control. UdpCmdBufferPlc puts an 11-byte header (packet number,
// piggy-backed acknowledgement number, the sender's tag, delivery flags) in front of a command's
// version 1 frame. UdpCmdBufferPlcProtected carries a meeting-control command inside an outer
// protected-command frame whose header (magic, type 112, length, protected number) is kept in
// fields too, so its datagram header is 20 bytes. Receivers read every PLC datagram into a plain
// UdpCmdBufferPlc, where the outer frame is then the content.
#pragma once

#include "transport/UdpCmdBuffer.h"

#include <array>

namespace rdasiolib {

class UdpCmdBufferPlc : public UdpCmdBuffer {
public:
    static constexpr std::size_t kHeaderSize = 11;
    static constexpr int kPoolIndex = 1;
    static constexpr std::size_t kPacketNumberOffset = 0;
    static constexpr std::size_t kAckNumberOffset = 4;
    static constexpr std::size_t kTagOffset = 8;
    static constexpr std::size_t kFlagsOffset = 10;

    // Empty, for receiving.
    UdpCmdBufferPlc();
    explicit UdpCmdBufferPlc(const rdhelper::CCommand& command);

    int GetPoolIndex() const override { return kPoolIndex; }
    void Assign(const rdhelper::CCommand& command) override;
    void ResetHeader() override { m_Header.fill(0); }

    UdpPacketNumber GetPacketNumber() const override;
    void SetPacketNumber(const UdpPacketNumber& number) override;
    UdpPacketNumber GetAckNumber() const override;
    void SetAckNumber(const UdpPacketNumber& number) override;
    bool IsProtected() const override;
    void SetProtectedNumber(const UdpPacketNumber&) override {}
    uint8_t GetDeliveryFlags() const override { return m_Header[kFlagsOffset]; }
    void AddDeliveryFlags(uint8_t flags) override { m_Header[kFlagsOffset] |= flags; }

    bool CheckTag(uint16_t tag) const override { return GetTag() == tag; }
    void SetTag(uint16_t tag) override;
    uint16_t GetTag() const override;

protected:
    static constexpr std::size_t kMaxHeaderSize = 20;

    explicit UdpCmdBufferPlc(uint32_t capacity);
    std::size_t HeaderSize() const override { return kHeaderSize; }
    void AddHeader(UdpMutableBuffers& buffers) override { buffers.Add(m_Header.data(), kHeaderSize); }
    void AddHeader(UdpConstBuffers& buffers) const override { buffers.Add(m_Header.data(), kHeaderSize); }

    // The PLC header, then room for the protected variant's outer frame header.
    std::array<uint8_t, kMaxHeaderSize> m_Header{};
};

class UdpCmdBufferPlcProtected : public UdpCmdBufferPlc {
public:
    static constexpr std::size_t kHeaderSize = 20;
    static constexpr int kPoolIndex = 2;
    static constexpr std::size_t kOuterMagicOffset = 11;
    static constexpr std::size_t kOuterTypeOffset = 13;
    static constexpr std::size_t kOuterLengthOffset = 14;
    static constexpr std::size_t kProtectedNumberOffset = 16;
    // The outer frame's payload: the protected number, then the inner frame.
    static constexpr uint32_t kProtectedNumberSize = 4;

    explicit UdpCmdBufferPlcProtected(const rdhelper::CCommand& command);

    int GetPoolIndex() const override { return kPoolIndex; }
    void Assign(const rdhelper::CCommand& command) override;
    uint16_t GetCCmdType() const override;
    bool IsProtected() const override { return true; }
    void SetProtectedNumber(const UdpPacketNumber& number) override;

protected:
    std::size_t HeaderSize() const override { return kHeaderSize; }
    void AddHeader(UdpMutableBuffers& buffers) override;
    void AddHeader(UdpConstBuffers& buffers) const override;
};

} // namespace rdasiolib
