/*
 * Answers lookups by ID from hash tables of weak references, so the index keeps no item alive. The
 * public methods take m_lock, and the private helpers rely on it being held. Computers and
 * contacts are found in two steps, from the key to buddy IDs and from there through m_buddies, so
 * a buddy's references stand in one place. Stale entries go during lookups by key or in the sweep
 * that the Add methods start once the tables have grown.
 */
#include "gui/buddy/CBListIndex.h"

#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"

namespace rdgui {

namespace cblistindex {
namespace {

// Keeps small tables from being swept again and again: from a clean size of 0 the first check
// passes only at 1025 entries.
constexpr size_t kSlack = 1024;

// A reference that still locks is not enough: an item taken out of the tree may be held elsewhere,
// so it must also be attached.
bool Live(const std::shared_ptr<CBListItem>& item) { return item && item->IsAttached(); }

} // namespace
} // namespace cblistindex

using cblistindex::Live;

CBListIndex::CBListIndex(std::shared_ptr<const std::atomic<uint32_t>> liveItems) : m_liveItems(std::move(liveItems)) {}

void CBListIndex::Clear()
{
    std::lock_guard lock(m_lock);
    // Fresh tables (an empty one holds no memory), so that the pool can give back all of its
    // blocks: a clear alone would keep the bucket arrays.
    m_pool.leavesFreed = true;
    // The new tables use the same pool, so the assignment takes them over without copying. All six
    // must be replaced before Release, or a table would point into released memory.
    m_groups = decltype(m_groups)(&m_pool);
    m_buddies = decltype(m_buddies)(&m_pool);
    m_computersByHalvorn = Keys(&m_pool);
    m_contactsByAccount = Keys(&m_pool);
    m_machinesByHalvorn = Machines(&m_pool);
    m_machinesBySession = Machines(&m_pool);
    m_pool.Release();
    // Left set, later erases would give nothing back to the pool until the next Clear.
    m_pool.leavesFreed = false;
    m_cleanSize = 0;
}

void CBListIndex::Reserve(size_t groups, size_t buddies, size_t machines)
{
    // reserve takes a total, not an addition, hence the current sizes in each sum.
    std::lock_guard lock(m_lock);
    m_groups.reserve(m_groups.size() + groups);
    m_buddies.reserve(m_buddies.size() + buddies);
    // Each buddy goes under one of the two keys; most lists hold about as many of each.
    m_computersByHalvorn.reserve(m_computersByHalvorn.size() + buddies / 2);
    m_contactsByAccount.reserve(m_contactsByAccount.size() + buddies / 2);
    m_machinesByHalvorn.reserve(m_machinesByHalvorn.size() + machines);
    m_machinesBySession.reserve(m_machinesBySession.size() + machines);
}

void CBListIndex::AddGroup(const std::shared_ptr<CBListGroup>& group)
{
    std::lock_guard lock(m_lock);
    m_groups[group->GetID()] = group;
    CompactIfGrown();
}

void CBListIndex::AddBuddy(const std::shared_ptr<CBListItem>& buddy, const std::shared_ptr<CBListGroup>& group,
                           uint32_t accountId)
{
    std::lock_guard lock(m_lock);
    m_buddies[buddy->GetID()] = {buddy, group};
    if (buddy->GetType() == CBListItem::Computer)
        m_computersByHalvorn.emplace(buddy->GetHalvornID(), buddy->GetID());
    else
        m_contactsByAccount.emplace(accountId, buddy->GetID());
    CompactIfGrown();
}

// Only the group reference changes: the key tables hold buddy IDs and stay valid. An unknown ID is
// ignored.
void CBListIndex::MoveBuddy(uint32_t buddyId, const std::shared_ptr<CBListGroup>& group)
{
    std::lock_guard lock(m_lock);
    if (const auto found = m_buddies.find(buddyId); found != m_buddies.end())
        found->second.group = group;
}

void CBListIndex::AddMachine(const std::shared_ptr<CBListMachine>& machine, uint32_t contactBuddyId)
{
    std::lock_guard lock(m_lock);
    m_machinesByHalvorn.emplace(machine->GetHalvornID(), MachineEntry{machine, contactBuddyId});
    m_machinesBySession.emplace(machine->GetSessionID(), MachineEntry{machine, contactBuddyId});
    CompactIfGrown();
}

std::shared_ptr<CBListGroup> CBListIndex::FindGroup(uint32_t groupId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_groups.find(groupId);
    if (found == m_groups.end())
        return {};
    auto group = found->second.lock();
    return Live(group) ? group : nullptr;
}

// Takes no lock, as callers hold m_lock and a std::mutex cannot be locked twice by one thread. A
// buddy whose group is gone or detached counts as missing too.
CBListIndex::Buddy CBListIndex::ValidBuddy(uint32_t buddyId) const
{
    const auto found = m_buddies.find(buddyId);
    if (found == m_buddies.end())
        return {};
    Buddy buddy{found->second.item.lock(), found->second.group.lock()};
    return Live(buddy.item) && Live(buddy.group) ? buddy : Buddy{};
}

CBListIndex::Buddy CBListIndex::FindBuddy(uint32_t buddyId) const
{
    std::lock_guard lock(m_lock);
    return ValidBuddy(buddyId);
}

CBListIndex::BuddyList CBListIndex::BuddiesUnder(Keys& keys, uint32_t key, uint32_t type) const
{
    BuddyList found;
    auto [it, end] = keys.equal_range(key);
    while (it != end) {
        Buddy buddy = ValidBuddy(it->second);
        // A buddy ID used again by another item leaves an entry under the old key.
        const bool current = buddy.item && buddy.item->GetType() == type &&
                             (type == CBListItem::Computer
                                  ? buddy.item->GetHalvornID() == key
                                  : static_cast<const BListContact&>(*buddy.item).GetAccountID() == key);
        // If buddy 7 was a computer under Halvorn ID 100 and is now one under 200, a lookup of 100
        // meets 7, sees 200 and drops the entry. The erase leaves the end iterator valid, so the
        // loop can go on.
        if (!current) {
            it = keys.erase(it);
            continue;
        }
        found.push_back(std::move(buddy));
        ++it;
    }
    return found;
}

CBListIndex::BuddyList CBListIndex::ComputersByHalvornID(uint32_t halvornId) const
{
    std::lock_guard lock(m_lock);
    return BuddiesUnder(m_computersByHalvorn, halvornId, CBListItem::Computer);
}

CBListIndex::BuddyList CBListIndex::ContactsByAccountID(uint32_t accountId) const
{
    std::lock_guard lock(m_lock);
    return BuddiesUnder(m_contactsByAccount, accountId, CBListItem::Contact);
}

CBListIndex::MachineList CBListIndex::MachinesUnder(Machines& machines, uint32_t key)
{
    MachineList found;
    auto [it, end] = machines.equal_range(key);
    while (it != end) {
        auto machine = it->second.machine.lock();
        if (!Live(machine)) {
            // The machine tables hold their own references, so no second table is asked; the same
            // machine's entry in the other table stays until it is met or swept.
            it = machines.erase(it);
            continue;
        }
        found.push_back({std::move(machine), it->second.contactBuddyId});
        ++it;
    }
    return found;
}

CBListIndex::MachineList CBListIndex::MachinesByHalvornID(uint32_t halvornId) const
{
    std::lock_guard lock(m_lock);
    return MachinesUnder(m_machinesByHalvorn, halvornId);
}

CBListIndex::MachineList CBListIndex::MachinesBySessionID(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    return MachinesUnder(m_machinesBySession, sessionId);
}

void CBListIndex::CompactIfGrown()
{
    const size_t size = m_groups.size() + m_buddies.size() + m_computersByHalvorn.size() + m_contactsByAccount.size() +
                        m_machinesByHalvorn.size() + m_machinesBySession.size();
    // After a clean size of 5000 the next check comes above 11024 entries, so the cost of a sweep
    // is spread over many additions.
    if (size <= 2 * m_cleanSize + cblistindex::kSlack)
        return;
    // An entry of a removed item, or one left under an old key, breaks one of these equalities.
    const bool oneEntryPerItem =
        m_liveItems && m_groups.size() + m_buddies.size() + m_machinesBySession.size() == m_liveItems->load() &&
        m_computersByHalvorn.size() + m_contactsByAccount.size() == m_buddies.size() &&
        m_machinesByHalvorn.size() == m_machinesBySession.size();
    // With 10 groups, 1000 buddies and 50 machines, 1060 items are live and the tables hold 10 +
    // 1000 + 1000 + 2 * 50 = 2110 entries. The sums match, so the sweep is skipped and the next
    // check waits for more than 5244. Without a live counter the sweep always runs.
    if (oneEntryPerItem) {
        m_cleanSize = size;
        return;
    }
    std::erase_if(m_groups, [](const auto& entry) { return !Live(entry.second.lock()); });
    std::erase_if(m_buddies, [](const auto& entry) {
        return !Live(entry.second.item.lock()) || !Live(entry.second.group.lock());
    });
    // Has to follow the sweep of m_buddies, whose remaining IDs decide which keys stay. A key
    // whose buddy ID was used again survives here and is left to BuddiesUnder.
    for (Keys* keys : {&m_computersByHalvorn, &m_contactsByAccount})
        std::erase_if(*keys, [this](const auto& entry) { return !m_buddies.count(entry.second); });
    for (Machines* machines : {&m_machinesByHalvorn, &m_machinesBySession})
        std::erase_if(*machines, [](const auto& entry) { return !Live(entry.second.machine.lock()); });
    m_cleanSize = m_groups.size() + m_buddies.size() + m_computersByHalvorn.size() + m_contactsByAccount.size() +
                  m_machinesByHalvorn.size() + m_machinesBySession.size();
}

} // namespace rdgui
