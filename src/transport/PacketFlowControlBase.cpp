#include "transport/PacketFlowControlBase.h"

#include "transport/PacketLossControlBase.h"

namespace rdasiolib {

PacketFlowControlBase::PacketFlowControlBase(rdhelper::CStrand* ownerStrand) : m_OwnerStrand(ownerStrand) {}

PacketFlowControlBase::~PacketFlowControlBase() = default;

void PacketFlowControlBase::Shutdown()
{
    m_SendSignal.disconnect_all_slots();
    m_ResumeSignal.disconnect_all_slots();
    // Emptied before the release, so that whatever the release destroys finds no link back.
    std::shared_ptr<PacketLossControlBase> released = std::move(m_PacketLossControl);
}

void PacketFlowControlBase::ConnectSendSignal(const Signal::slot_type& slot)
{
    m_SendSignal.connect(slot);
}

void PacketFlowControlBase::ConnectResumeSignal(const Signal::slot_type& slot)
{
    m_ResumeSignal.connect(slot);
}

void PacketFlowControlBase::SetPacketLossControl(const std::shared_ptr<PacketLossControlBase>& lossControl)
{
    m_PacketLossControl = lossControl;
}

} // namespace rdasiolib
