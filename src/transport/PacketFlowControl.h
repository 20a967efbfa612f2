// The flow control of a UDP connection in PLC mode: it numbers the packets that need reliable,
// ordered delivery, keeps each one written in a send cache until the partner acknowledges it,
// holds the write loop back while the cache holds more than its capacity, stamps this side's
// receive position into every outgoing packet and sends cached packets again when the partner's
// loss control asks for them. Runs on the connection's strand.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "transport/PacketFlowControlBase.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdasiolib {

class IUdpControlConnection;

class PacketFlowControl : public PacketFlowControlBase {
public:
    // CMD_UDP_RESENDPACKETS payload: header size (u16, 12), reserved (u16), first and last
    // number of the range (u32 each, the last inclusive).
    static constexpr uint32_t kResendRequestSize = 12;
    static constexpr uint32_t kSendCacheCapacity = 40960;

    // The connection outlives its controls.
    PacketFlowControl(IUdpControlConnection& connection, rdhelper::CStrand* ownerStrand);
    ~PacketFlowControl() override;

    UdpPacketNumber GetHighestSentNumber() override;
    bool HasUnacknowledged() override;
    // Acknowledgements of numbers never assigned are ignored: they free nothing.
    void PacketsAcknowledged(const UdpPacketNumber& upTo) override;
    uint32_t GetSendCacheCapacity() override { return kSendCacheCapacity; }
    void OnAcknowledgement(const UdpPacketNumber& acknowledged, const AckDetail& detail) override;
    void Start() override;
    // Empties the cache without calling acknowledgement handlers.
    void Shutdown() override;
    void PacketSent(const PacketBuffer& packet) override;
    bool CanSend() override;
    void PreparePacket(const PacketBuffer& packet) override;
    void HandleResendPackets(const rdhelper::CCommand& request) override;
    std::unique_ptr<UdpSendCache> TakeSendCache() override;

    // Sends every cached packet numbered first to last; first minus last.
    uint32_t ResendRange(uint32_t first, uint32_t last);

    const UdpSendCache& GetSendCache() const { return *m_SendCache; }
    UdpPacketNumber GetLastAssignedNumber() const { return m_LastAssigned; }

protected:
    // Numbering goes on after this number.
    void ContinueNumberingAfter(UdpPacketNumber number) { m_LastAssigned = number; }

private:
    IUdpControlConnection& m_Connection;
    std::unique_ptr<UdpSendCache> m_SendCache;
    UdpPacketNumber m_LastAssigned{0, true};
    UdpPacketNumber m_HighestSent{0, true};
    std::mutex m_ProtectedLock;
    uint32_t m_ProtectedCounter = 0;
    rdhelper::LogRepeatLimiter m_LogLimiter;
};

} // namespace rdasiolib
