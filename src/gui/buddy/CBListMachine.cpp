#include "gui/buddy/CBListMachine.h"

#include "gui/shell/LocalizedStrings.h"

namespace rdgui {

CBListMachine::CBListMachine(const tMachineRecord& record, std::shared_ptr<CBListItem> linkedComputer,
                             std::pmr::memory_resource* memory)
    : CBListItem(record.BuddySessionId, DecimalText(record.HalvornId), false, NoDisplayName{}, memory),
      m_halvornId(record.HalvornId), m_sessionId(record.BuddySessionId),
      m_supportedFeatures(record.SupportedFeatures.value_or(0)), m_supportedFeatures2(record.SupportedFeatures2.value_or(0)),
      m_linkedComputer(std::move(linkedComputer)), m_clientType(record.ClientType)
{
    m_connectionProperties = record.connectionProperties;
    UpdateDisplayName();
}

CBListMachine::CBListMachine(const CBListMachine& other)
    : CBListItem(other), m_halvornId(other.m_halvornId), m_sessionId(other.m_sessionId),
      m_onlineState(other.GetOnlineState()), m_supportedFeatures(other.GetSupportedFeatures()),
      m_supportedFeatures2(other.GetSupportedFeatures2()), m_linkedComputer(other.GetLinkedComputer()),
      m_clientType(other.m_clientType)
{
}

std::shared_ptr<CBListItem> CBListMachine::Clone(std::weak_ptr<CBListItem> parent, const Filter*) const
{
    return FinishLeafClone(std::make_shared<CBListMachine>(*this), std::move(parent));
}

namespace cblistmachine {
namespace {

// The texts of the fixed table, looked up once: every machine of a list shows one of them.
const std::wstring& BrowserText()
{
    static const std::wstring text = GetLocalizedWString(L"IDS_BUDDY_BROWSER");
    return text;
}

const std::wstring& IdText()
{
    static const std::wstring text = GetLocalizedWString(L"IDS_BUDDY_ID") + L" ";
    return text;
}

} // namespace
} // namespace cblistmachine

// The text is made before the field lock is taken: the linked computer's name has a lock of its own.
void CBListMachine::UpdateDisplayName()
{
    if (const auto computer = GetLinkedComputer()) {
        StoreDisplayName(computer->GetDisplayName());
        return;
    }
    std::lock_guard lock(m_fieldsLock);
    m_displayNameIsName = false;
    if (m_clientType == kClientTypeBrowser) {
        m_displayName = cblistmachine::BrowserText();
    } else {
        const std::wstring& prefix = cblistmachine::IdText();
        m_displayName.reserve(prefix.size() + m_name.size());
        m_displayName = prefix;
        m_displayName += m_name;
    }
}

// The computer at hand names the machine: no second load of the link.
void CBListMachine::SetLinkedComputer(std::shared_ptr<CBListItem> computer)
{
    std::wstring name = computer ? computer->GetDisplayName() : std::wstring();
    const bool linked = computer != nullptr;
    std::atomic_store(&m_linkedComputer, std::move(computer));
    if (linked)
        StoreDisplayName(std::move(name));
    else
        UpdateDisplayName();
}

void CBListMachine::UpdateSupportedFeatures(const tMachineRecord& record)
{
    if (record.SupportedFeatures)
        m_supportedFeatures = *record.SupportedFeatures;
    if (record.SupportedFeatures2)
        m_supportedFeatures2 = *record.SupportedFeatures2;
}

} // namespace rdgui
