#include "gui/buddy/BListContact.h"

#include "gui/buddy/CBListMachine.h"

#include <algorithm>

namespace rdgui {

BListContact::BListContact(const tBuddyRecord& record, std::pmr::memory_resource* memory)
    : CBListItem(record.BuddyId, record.BuddyAlias, false, memory), m_accountId(record.AccountId),
      m_accountFeatures(record.AccountFeatures), m_buddyLogin(memory), m_accountType(record.AccountType),
      m_pictureURL(record.PictureURL), m_contactDisplayName(memory), m_note(memory)
{
    m_connectionProperties = record.connectionProperties;
    UpdateDisplayName();
}

BListContact::BListContact(const BListContact& other)
    : CBListItem(other), m_accountId(other.m_accountId), m_accountFeatures(other.m_accountFeatures),
      m_accountType(other.m_accountType), m_smartAccessRightsIncoming(other.GetSmartAccessRightsIncoming()),
      m_smartAccessRightsOutgoing(other.GetSmartAccessRightsOutgoing())
{
    std::lock_guard lock(other.m_fieldsLock);
    m_buddyLogin = other.m_buddyLogin;
    m_pictureURL = other.m_pictureURL;
    m_contactDisplayName = other.m_contactDisplayName;
    m_note = other.m_note;
}

std::shared_ptr<CBListItem> BListContact::Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const
{
    return FinishClone(std::make_shared<BListContact>(*this), *this, std::move(parent), filter);
}

void BListContact::UpdateDisplayName()
{
    std::lock_guard lock(m_fieldsLock);
    if (!m_name.empty())
        ShowNameUnderLock();
    else
        ShowUnderLock(!m_contactDisplayName.empty() ? m_contactDisplayName : m_buddyLogin);
}

void BListContact::SetBuddyLogin(std::wstring login)
{
    SetGuarded(m_buddyLogin, std::move(login));
    UpdateDisplayName();
}

void BListContact::SetDisplayName(std::wstring name)
{
    SetGuarded(m_contactDisplayName, std::move(name));
    UpdateDisplayName();
}

void BListContact::AddMachine(const std::shared_ptr<CBListItem>& machine) { AppendChild(machine); }

std::shared_ptr<CBListItem> BListContact::GetMachineByHalvornID(uint32_t halvornId) const
{
    return FindChild([halvornId](const std::shared_ptr<CBListItem>& child) { return child->GetHalvornID() == halvornId; });
}

std::shared_ptr<CBListItem> BListContact::GetMachine(bool preferOther) const
{
    // One lock for all reads: a writer waiting between two shared locks would block the second.
    std::shared_lock lock(m_childrenLock);
    if (m_children.size() == 1)
        return m_children.front();
    if (m_children.size() != 2 || !preferOther)
        return {};
    std::shared_ptr<CBListItem> candidate;
    for (const auto& machine : m_children)
        if (!machine->IsOwnComputer())
            candidate = machine;
    return candidate;
}

int32_t BListContact::GetOnlineState() const
{
    if (const auto only = GetMachine(false))
        return only->GetType() == Machine ? static_cast<const CBListMachine&>(*only).GetOnlineState() : kStateOffline;
    int32_t state = kStateOffline;
    for (const auto& child : CopyChildren())
        if (child->GetType() == Machine)
            state = std::min(state, static_cast<const CBListMachine&>(*child).GetOnlineState());
    return state;
}

bool BListContact::IsOnline() const
{
    const int32_t state = GetOnlineState();
    return state != 0 && state != kStateOffline;
}

} // namespace rdgui
