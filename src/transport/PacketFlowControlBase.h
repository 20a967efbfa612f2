// The base of the UDP connection's flow controls, the sending half of its transmission control:
// it numbers the packets handed to the connection, decides when the next waiting one may go (the
// send-next signal asks for one write now, the room-available signal says that sending may go on
// after a refusal) and keeps written packets until they are acknowledged. The UDP connection
// calls it on its strand; the legacy form (PacketFlowControlLegacy) lets everything through.
#pragma once

#include "transport/IFlowControlAccess.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class UdpSendCache;
class IUdpCmdBuffer;
class IPacketLossControlAccess;

class PacketFlowControlBase : public IFlowControlAccess, public std::enable_shared_from_this<PacketFlowControlBase> {
public:
    using PacketBuffer = std::shared_ptr<IUdpCmdBuffer>;
    using Signal = boost::signals2::signal<void()>;

    explicit PacketFlowControlBase(rdhelper::CStrand* ownerStrand);
    ~PacketFlowControlBase() override;
    PacketFlowControlBase(const PacketFlowControlBase&) = delete;
    PacketFlowControlBase& operator=(const PacketFlowControlBase&) = delete;

    virtual uint32_t GetSendCacheCapacity() = 0;
    virtual void Start() = 0;
    // Disconnects every slot of both signals and lets go of the loss control.
    virtual void Shutdown();
    // The packet goes to the socket now.
    virtual void PacketSent(const PacketBuffer& packet) = 0;
    // Permission for the next waiting packet. True means the send-next signal has run before the
    // answer, which is no promise that a slot was there to send.
    virtual bool CanSend() = 0;
    // Numbers an outgoing packet before it is queued.
    virtual void PreparePacket(const PacketBuffer& packet) = 0;
    // The partner's resend request (UDP control command type 110).
    virtual void HandleResendPackets(const rdhelper::CCommand& request) = 0;
    // A copy that the caller owns.
    virtual std::unique_ptr<UdpSendCache> TakeSendCache() = 0;

    // The flow control keeps no connection object: a slot goes with Shutdown, with the flow
    // control, or when an object it tracks has expired.
    void ConnectSendNext(const Signal::slot_type& slot);
    void ConnectRoomAvailable(const Signal::slot_type& slot);

    void SetLossControlAccess(const std::shared_ptr<IPacketLossControlAccess>& lossControl);
    const std::shared_ptr<IPacketLossControlAccess>& GetLossControlAccess() const { return m_LossControl; }
    // This flow control as its loss control reaches it; throws std::bad_weak_ptr unless shared.
    std::shared_ptr<IFlowControlAccess> GetAccess() { return shared_from_this(); }
    rdhelper::CStrand* GetStrand() const { return m_OwnerStrand; }

protected:
    // Slots run at once, on the caller's strand.
    void EmitSendNext() { m_SendSignal(); }
    // Its slots only post, so emitting never re-enters the send loop.
    void EmitRoomAvailable() { m_ResumeSignal(); }

private:
    Signal m_SendSignal;
    Signal m_ResumeSignal;
    std::shared_ptr<IPacketLossControlAccess> m_LossControl;
    rdhelper::CStrand* m_OwnerStrand;
};

} // namespace rdasiolib
