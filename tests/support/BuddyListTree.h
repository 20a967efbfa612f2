// Small trees of the contacts list for the tests: groups made on first use, contacts and
// computers with buddy IDs of their own.
#pragma once

#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"

#include <cstdint>
#include <string>

namespace rdtest {

inline void EnsureGroup(rdgui::CBListRoot& root, uint32_t groupId, const std::wstring& name = {})
{
    if (root.FindGroup(groupId))
        return;
    rdgui::tGroupRecord group;
    group.groupId = groupId;
    group.name = name;
    root.AddGroup(group);
}

// A contact of the account under a buddy ID the list does not use yet; its alias is the name.
inline uint32_t AddContact(rdgui::CBListRoot& root, uint32_t groupId, uint32_t accountId, const std::wstring& alias)
{
    EnsureGroup(root, groupId);
    rdgui::tBuddyRecord buddy;
    buddy.BuddyId = 1;
    while (root.FindBuddy(buddy.BuddyId))
        ++buddy.BuddyId;
    buddy.GroupId = groupId;
    buddy.AccountId = accountId;
    buddy.BuddyAlias = alias;
    root.AddBuddy(buddy);
    return buddy.BuddyId;
}

// A computer under the buddy ID the test names, in a group made on first use.
inline void AddComputer(rdgui::CBListRoot& root, uint32_t groupId, uint32_t buddyId, uint32_t halvornId,
                        const std::wstring& alias)
{
    EnsureGroup(root, groupId);
    rdgui::tBuddyRecord buddy;
    buddy.BuddyId = buddyId;
    buddy.GroupId = groupId;
    buddy.HalvornId = halvornId;
    buddy.BuddyAlias = alias;
    root.AddBuddy(buddy);
}

} // namespace rdtest
