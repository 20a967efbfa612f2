/*
 * Ties a flow control to the connection's write loop by two signals and to its loss control by one
 * shared link; Shutdown cuts all three.
 */
#include "transport/PacketFlowControlBase.h"

#include "transport/IPacketLossControlAccess.h"

namespace rdasiolib {

PacketFlowControlBase::PacketFlowControlBase(rdhelper::CStrand* ownerStrand) : m_OwnerStrand(ownerStrand) {}

PacketFlowControlBase::~PacketFlowControlBase() = default;

void PacketFlowControlBase::Shutdown()
{
    m_SendSignal.disconnect_all_slots();
    m_ResumeSignal.disconnect_all_slots();
    // Emptied before the release, so that whatever the release destroys finds no link back.
    std::shared_ptr<IPacketLossControlAccess> released = std::move(m_LossControl);
}

void PacketFlowControlBase::ConnectSendNext(const Signal::slot_type& slot)
{
    m_SendSignal.connect(slot);
}

void PacketFlowControlBase::ConnectRoomAvailable(const Signal::slot_type& slot)
{
    m_ResumeSignal.connect(slot);
}

void PacketFlowControlBase::SetLossControlAccess(const std::shared_ptr<IPacketLossControlAccess>& lossControl)
{
    // This is a shared reference, so the loss control lives at least until Shutdown or another
    // call here lets go of it.
    m_LossControl = lossControl;
}

} // namespace rdasiolib
