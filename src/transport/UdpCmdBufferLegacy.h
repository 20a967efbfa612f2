// The datagram of a UDP connection that has not switched to packet-loss control: a 3-byte header
// (the sender's tag and a reserved byte) in front of one command's version 1 frame. Nothing is
// numbered, acknowledged or ordered at this level.
#pragma once

#include "transport/UdpCmdBuffer.h"

#include <array>

namespace rdasiolib {

class UdpCmdBufferLegacy : public UdpCmdBuffer {
public:
    static constexpr std::size_t kHeaderSize = 3;
    static constexpr int kPoolIndex = 0;

    // Empty, for receiving.
    UdpCmdBufferLegacy();
    explicit UdpCmdBufferLegacy(const rdhelper::CCommand& command);

    int GetPoolIndex() const override { return kPoolIndex; }
    void Assign(const rdhelper::CCommand& command) override;
    void ResetHeader() override { m_Header.fill(0); }

    UdpPacketNumber GetPacketNumber() const override { return {0, true}; }
    void SetPacketNumber(const UdpPacketNumber&) override {}
    UdpPacketNumber GetAckNumber() const override { return {0, true}; }
    void SetAckNumber(const UdpPacketNumber&) override {}
    bool IsProtected() const override { return false; }
    void SetProtectedNumber(const UdpPacketNumber&) override {}
    uint8_t GetDeliveryFlags() const override { return 0; }
    void AddDeliveryFlags(uint8_t) override {}

    bool CheckTag(uint16_t tag) const override { return GetTag() == tag; }
    void SetTag(uint16_t tag) override;
    uint16_t GetTag() const override;

protected:
    std::size_t HeaderSize() const override { return kHeaderSize; }
    void AddHeader(UdpMutableBuffers& buffers) override { buffers.Add(m_Header.data(), kHeaderSize); }
    void AddHeader(UdpConstBuffers& buffers) const override { buffers.Add(m_Header.data(), kHeaderSize); }

private:
    // Tag (u16), reserved byte.
    std::array<uint8_t, kHeaderSize> m_Header{};
};

} // namespace rdasiolib
