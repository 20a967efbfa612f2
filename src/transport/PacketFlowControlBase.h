// The base of the UDP connection's flow controls: it decides when the connection may write the
// next packet (the first signal asks for one write now, the second says that the send cache has
// room again) and what it keeps of written packets. The UDP connection calls it on its strand;
// the legacy form (PacketFlowControlLegacy) serves partners without transmission control.
#pragma once

#include "transport/UdpPacketNumber.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class CUDPSendCache;
class ICmdBuffer;
class PacketLossControlBase;

class PacketFlowControlBase : public std::enable_shared_from_this<PacketFlowControlBase> {
public:
    using PacketBuffer = std::shared_ptr<ICmdBuffer>;
    using AcknowledgementDetail = std::array<uint8_t, 32>;

    explicit PacketFlowControlBase(rdhelper::CStrand* strand);
    virtual ~PacketFlowControlBase();
    PacketFlowControlBase(const PacketFlowControlBase&) = delete;
    PacketFlowControlBase& operator=(const PacketFlowControlBase&) = delete;

    virtual UdpPacketNumber GetHighestSentPacketNumber() = 0;
    virtual void HandlePacketsAcknowledged(const UdpPacketNumber& upTo) = 0;
    virtual uint32_t GetSendCacheLimit() = 0;
    virtual void HandleAcknowledgementDetail(const UdpPacketNumber& acknowledged,
                                             const AcknowledgementDetail& detail) = 0;
    virtual void Start() = 0;
    // Disconnects every slot of both signals and lets go of the packet-loss control.
    virtual void Shutdown();
    // Just before the packet is written.
    virtual void HandleSendingPacket(const PacketBuffer& packet) = 0;
    // False holds sending back; true means the first signal has asked for one write.
    virtual bool TrySendNext() = 0;
    // Before the packet is queued.
    virtual void PreparePacket(const PacketBuffer& packet) = 0;
    // The partner's resend request (UDP control command type 110).
    virtual void HandleResendPackets(const rdhelper::CCommand& request) = 0;
    // A new cache that the caller owns.
    virtual std::unique_ptr<CUDPSendCache> CopySendCache() = 0;

    boost::signals2::connection ConnectWritePacket(const std::function<void()>& slot);
    boost::signals2::connection ConnectSendingMayResume(const std::function<void()>& slot);

    void SetPacketLossControl(std::shared_ptr<PacketLossControlBase> lossControl);
    const std::shared_ptr<PacketLossControlBase>& GetPacketLossControl() const { return m_PacketLossControl; }
    rdhelper::CStrand* GetStrand() const { return m_Strand; }

protected:
    // Asks the connection to write one packet now; its slots run at once, on the caller's strand.
    void SignalWritePacket() { m_WritePacket(); }
    void SignalSendingMayResume() { m_SendingMayResume(); }

private:
    boost::signals2::signal<void()> m_WritePacket;
    boost::signals2::signal<void()> m_SendingMayResume;
    std::shared_ptr<PacketLossControlBase> m_PacketLossControl;
    rdhelper::CStrand* m_Strand;
};

} // namespace rdasiolib
