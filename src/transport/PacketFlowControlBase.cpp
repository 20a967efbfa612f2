#include "transport/PacketFlowControlBase.h"

namespace rdasiolib {

PacketFlowControlBase::PacketFlowControlBase(rdhelper::CStrand* strand) : m_Strand(strand) {}

PacketFlowControlBase::~PacketFlowControlBase() = default;

void PacketFlowControlBase::Shutdown()
{
    m_WritePacket.disconnect_all_slots();
    m_SendingMayResume.disconnect_all_slots();
    m_PacketLossControl.reset();
}

boost::signals2::connection PacketFlowControlBase::ConnectWritePacket(const std::function<void()>& slot)
{
    return m_WritePacket.connect(slot);
}

boost::signals2::connection PacketFlowControlBase::ConnectSendingMayResume(const std::function<void()>& slot)
{
    return m_SendingMayResume.connect(slot);
}

void PacketFlowControlBase::SetPacketLossControl(std::shared_ptr<PacketLossControlBase> lossControl)
{
    m_PacketLossControl = std::move(lossControl);
}

} // namespace rdasiolib
