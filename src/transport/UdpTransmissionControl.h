// The pair of controls a UDP connection places between its send queue, its socket and its
// carrier: a loss control (acknowledgements, gaps, in-order delivery) and a flow control
// (numbering, the send cache, resends). The legacy pair lets everything pass; the PLC pair is
// switched to when both ends support it. It also hands each UDP control command the carrier
// routes to the connection to the control that handles it. Owned by its connection, used on its
// strand.
#pragma once

#include "transport/PacketFlowControlBase.h"
#include "transport/PacketLossControlBase.h"
#include "transport/UdpControlTimer.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <cstdint>
#include <memory>

namespace rdasiolib {

class IUdpControlConnection;

class UdpTransmissionControl {
public:
    // CMD_UDP_ACK2, which no control of this system understands.
    static constexpr uint16_t kUdpAck2 = 115;

    static UdpTransmissionControl CreateLegacy(rdhelper::CStrand* strand);
    // The connection's statistics are counted through it.
    static UdpTransmissionControl CreatePlc(IUdpControlConnection& connection, rdhelper::CStrand* strand,
                                            UdpControlTimerFactory timers = {});

    // Starts both controls and links them to one another.
    void Start();
    // Stops the loss control (its timers and its link), then shuts the flow control down.
    void Shutdown();

    void PreparePacket(const PacketFlowControlBase::PacketBuffer& buffer) { m_FlowControl->PreparePacket(buffer); }
    void PacketSent(const PacketFlowControlBase::PacketBuffer& buffer) { m_FlowControl->PacketSent(buffer); }
    bool CanSend() { return m_FlowControl->CanSend(); }
    void ConnectSendNext(const PacketFlowControlBase::Signal::slot_type& slot) { m_FlowControl->ConnectSendNext(slot); }
    void ConnectRoomAvailable(const PacketFlowControlBase::Signal::slot_type& slot)
    {
        m_FlowControl->ConnectRoomAvailable(slot);
    }
    // The received datagram's content to deliver now, or none.
    PacketLossControlBase::PacketBuffer Process(const PacketLossControlBase::PacketBuffer& received)
    {
        return m_LossControl->Process(received);
    }
    PacketLossControlBase::PacketBuffer GetNextDeliverable() { return m_LossControl->GetNextDeliverable(); }

    // The flow control's cached packets and the loss control's receive position.
    UnacknowledgedBufferCollector TakeUnacknowledged();

    void ProcessUdpControlCommands(const rdhelper::CCommand& command);

    const std::shared_ptr<PacketLossControlBase>& GetLossControl() const { return m_LossControl; }
    const std::shared_ptr<PacketFlowControlBase>& GetFlowControl() const { return m_FlowControl; }

private:
    UdpTransmissionControl(std::shared_ptr<PacketLossControlBase> loss, std::shared_ptr<PacketFlowControlBase> flow);

    std::shared_ptr<PacketLossControlBase> m_LossControl;
    std::shared_ptr<PacketFlowControlBase> m_FlowControl;
};

} // namespace rdasiolib
