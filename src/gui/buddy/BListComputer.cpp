#include "gui/buddy/BListComputer.h"

#include "core/TextConversion.h"

namespace rdgui {

BListComputer::BListComputer(const tBuddyRecord& record, std::pmr::memory_resource* memory)
    : CBListItem(record.BuddyId, record.BuddyAlias, false, memory), m_halvornId(record.HalvornId),
      m_hadConnection(record.HadConnection), m_note(memory), m_secondText(memory), m_supportedFeatures(record.SupportedFeatures.value_or(0)),
      m_supportedFeatures2(record.SupportedFeatures2.value_or(0))
{
    m_connectionProperties = record.connectionProperties;
    UpdateDisplayName();
}

BListComputer::BListComputer(const BListComputer& other)
    : CBListItem(other), m_halvornId(other.m_halvornId), m_hadConnection(other.GetHadConnection()),
      m_password(other.GetPassword()), m_note(other.GetNote()), m_secondText(other.m_note.get_allocator()), m_onlineState(other.GetOnlineState()),
      m_smartAccessRightsIncoming(other.GetSmartAccessRightsIncoming()),
      m_smartAccessRightsOutgoing(other.GetSmartAccessRightsOutgoing()),
      m_supportedFeatures(other.GetSupportedFeatures()), m_supportedFeatures2(other.GetSupportedFeatures2())
{
}

std::shared_ptr<CBListItem> BListComputer::Clone(std::weak_ptr<CBListItem> parent, const Filter*) const
{
    return FinishLeafClone(std::make_shared<BListComputer>(*this), std::move(parent));
}

void BListComputer::UpdateDisplayName()
{
    std::lock_guard lock(m_fieldsLock);
    if (!m_name.empty())
        ShowNameUnderLock();
    else
        ShowUnderLock(DecimalText(m_halvornId));
}

void BListComputer::SetOnlineState(int32_t state)
{
    if (m_onlineState.exchange(state) != state)
        stateChanged();
}

} // namespace rdgui
