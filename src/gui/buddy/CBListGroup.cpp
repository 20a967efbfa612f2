/*
 * Builds, copies and searches one group of the contacts list and keeps a stored expand state
 * beside the one shown. The lookups hand a predicate to the inherited FindChild. While the stored
 * state is 0, the first child expands the group; SetMasterExpandState replaces both states, and
 * only 1 expands.
 */
#include "gui/buddy/CBListGroup.h"

#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CConnectionHistoryManager.h"

namespace rdgui {

// The record's expandState is not taken here: the stored state stays 0 until SetMasterExpandState
// is called, so a child added before that can expand the group.
CBListGroup::CBListGroup(const tGroupRecord& record, std::pmr::memory_resource* memory)
    : CBListItem(record.groupId, record.name, true, memory), m_isShared(record.isShared), m_flag80(record.flag80),
      m_value81(static_cast<int32_t>(record.value81)),
      m_sharedGroupPermission(static_cast<int32_t>(record.sharedGroupPermission)), m_text82(record.text82),
      m_value111(static_cast<int32_t>(record.value111)), m_value112(static_cast<int32_t>(record.value112))
{
    m_connectionProperties = record.connectionProperties;
}

// Written out because atomics cannot be copied. A field added to the class must be added here too,
// or copies get its default.
CBListGroup::CBListGroup(const CBListGroup& other)
    : CBListItem(other), m_masterExpandState(other.GetMasterExpandState()), m_isShared(other.IsShared()),
      m_flag80(other.m_flag80), m_value81(other.m_value81), m_sharedGroupPermission(other.GetSharedGroupPermission()),
      m_text82(other.m_text82), m_value111(other.m_value111), m_value112(other.m_value112)
{
}

std::shared_ptr<CBListItem> CBListGroup::Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const
{
    return FinishClone(std::make_shared<CBListGroup>(*this), *this, std::move(parent), filter);
}

void CBListGroup::AddChild(const std::shared_ptr<CBListItem>& child)
{
    // Later children change nothing, so a group collapsed by hand meanwhile stays collapsed as
    // more arrive.
    if (AppendChild(child) == 1 && m_masterExpandState == 0)
        SetExpanded(true);
}

bool CBListGroup::DetachChild(uint32_t id, uint32_t type) { return TakeChild(id, type, false); }

std::shared_ptr<CBListItem> CBListGroup::FindBuddy(uint32_t buddyId) const
{
    return FindChild([buddyId](const std::shared_ptr<CBListItem>& child) {
        return (child->GetType() & (Contact | Computer)) != 0 && child->GetID() == buddyId;
    });
}

std::shared_ptr<CBListItem> CBListGroup::FindContactByAccountID(uint32_t accountId) const
{
    return FindChild([accountId](const std::shared_ptr<CBListItem>& child) {
        return child->GetType() == Contact && static_cast<const BListContact&>(*child).GetAccountID() == accountId;
    });
}

std::shared_ptr<CBListItem> CBListGroup::FindContactByMachineHalvornID(uint32_t halvornId) const
{
    return FindChild([halvornId](const std::shared_ptr<CBListItem>& child) {
        return child->GetType() == Contact &&
               static_cast<const BListContact&>(*child).GetMachineByHalvornID(halvornId) != nullptr;
    });
}

std::shared_ptr<CBListItem> CBListGroup::FindComputerByHalvornID(uint32_t halvornId) const
{
    return FindChild([halvornId](const std::shared_ptr<CBListItem>& child) {
        return child->GetType() == Computer && child->GetHalvornID() == halvornId;
    });
}

void CBListGroup::UpdateHadConnectionFlags()
{
    const auto history = CConnectionHistoryManager::GetInstance();
    const uint32_t own = OwnClientId();
    // Used as a plain walk: the predicate returns false for each child, so the search does not
    // stop early.
    FindChild([&](const std::shared_ptr<CBListItem>& child) {
        if (child->GetType() != Computer)
            return false;
        auto& computer = static_cast<BListComputer&>(*child);
        if (computer.GetHadConnection())
            return false;
        const uint32_t halvornId = computer.GetHalvornID();
        // Without a history only this client's own ID counts. Computers already marked were
        // skipped above, so a repeated call sends no second request for them.
        if ((history && history->HadConnectionWith(halvornId)) || halvornId == own) {
            computer.SetHadConnection(true);
            CBuddyClientSend::RequestSetHadConnection(computer.GetID(), true);
        }
        return false;
    });
}

void CBListGroup::SetMasterExpandState(int32_t state)
{
    m_masterExpandState = state;
    SetExpanded(state == 1);
}

bool CBListGroup::IsExpandStateChanged() const
{
    // Stored 2 but shown expanded gives true, stored 2 and collapsed gives false; 0 has nothing to
    // compare with and counts as changed.
    switch (m_masterExpandState.load()) {
    case 0: return true;
    case 1: return !IsExpanded();
    case 2: return IsExpanded();
    default: return false;
    }
}

void CBListGroup::SetShared(bool shared) { m_isShared = shared; }

} // namespace rdgui
