// The list root's tables of its items by ID: groups and buddies by their IDs, computers by Halvorn
// ID, contacts by account ID, machines by Halvorn and session ID. The tree is the truth: an entry
// counts only while its item is still attached, stale entries are dropped as they are met, and
// the root walks the tree when several items share a key, to keep the list's order.
#pragma once

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace rdgui {

class CBListGroup;
class CBListItem;
class CBListMachine;

class CBListIndex {
public:
    // `liveItems` counts the items attached to the tree (groups, buddies and machines).
    explicit CBListIndex(std::shared_ptr<const std::atomic<uint32_t>> liveItems);

    struct Buddy {
        std::shared_ptr<CBListItem> item;
        std::shared_ptr<CBListGroup> group;
    };
    struct Machine {
        std::shared_ptr<CBListMachine> machine;
        uint32_t contactBuddyId = 0;
    };
    // Nearly every key names one item: the answers need no allocation then.
    using BuddyList = boost::container::small_vector<Buddy, 2>;
    using MachineList = boost::container::small_vector<Machine, 2>;

    void Clear();
    // Room for that many more entries, so that a long list is not rehashed as it loads.
    void Reserve(size_t groups, size_t buddies, size_t machines);
    void AddGroup(const std::shared_ptr<CBListGroup>& group);
    // A contact goes under its account ID, a computer under its Halvorn ID.
    void AddBuddy(const std::shared_ptr<CBListItem>& buddy, const std::shared_ptr<CBListGroup>& group, uint32_t accountId);
    void MoveBuddy(uint32_t buddyId, const std::shared_ptr<CBListGroup>& group);
    void AddMachine(const std::shared_ptr<CBListMachine>& machine, uint32_t contactBuddyId);

    std::shared_ptr<CBListGroup> FindGroup(uint32_t groupId) const;
    Buddy FindBuddy(uint32_t buddyId) const;
    BuddyList ComputersByHalvornID(uint32_t halvornId) const;
    BuddyList ContactsByAccountID(uint32_t accountId) const;
    MachineList MachinesByHalvornID(uint32_t halvornId) const;
    MachineList MachinesBySessionID(uint32_t sessionId) const;

private:
    struct BuddyEntry {
        std::weak_ptr<CBListItem> item;
        std::weak_ptr<CBListGroup> group;
    };
    struct MachineEntry {
        std::weak_ptr<CBListMachine> machine;
        uint32_t contactBuddyId = 0;
    };
    // The tables' pool. While the index empties, the nodes it frees are left to the pool's
    // release, which follows: handing each back would only walk the pool's lists once more.
    class TablePool final : public std::pmr::memory_resource {
    public:
        void Release() { m_pool.release(); }
        bool leavesFreed = false;

    private:
        void* do_allocate(std::size_t bytes, std::size_t alignment) override { return m_pool.allocate(bytes, alignment); }
        void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
        {
            if (!leavesFreed)
                m_pool.deallocate(block, bytes, alignment);
        }
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

        std::pmr::unsynchronized_pool_resource m_pool;
    };
    using Keys = std::pmr::unordered_multimap<uint32_t, uint32_t>;
    using Machines = std::pmr::unordered_multimap<uint32_t, MachineEntry>;

    Buddy ValidBuddy(uint32_t buddyId) const;
    BuddyList BuddiesUnder(Keys& keys, uint32_t key, uint32_t type) const;
    static MachineList MachinesUnder(Machines& machines, uint32_t key);
    // Drops every stale entry once the tables have grown well past their last clean size, unless
    // the tables hold exactly one entry per item the tree holds, as they do while a list loads.
    void CompactIfGrown();

    const std::shared_ptr<const std::atomic<uint32_t>> m_liveItems;
    mutable std::mutex m_lock;
    // The tables' nodes (several per item, each a small allocation) come from this pool, under
    // m_lock: a long list's teardown then hands the allocator a few large blocks rather than tens
    // of thousands of small ones, whose merging in the allocator grows with the size of the heap.
    // Declared before the tables, which it outlives.
    TablePool m_pool;
    std::pmr::unordered_map<uint32_t, std::weak_ptr<CBListGroup>> m_groups{&m_pool};
    std::pmr::unordered_map<uint32_t, BuddyEntry> m_buddies{&m_pool};
    mutable Keys m_computersByHalvorn{&m_pool};
    mutable Keys m_contactsByAccount{&m_pool};
    mutable Machines m_machinesByHalvorn{&m_pool};
    mutable Machines m_machinesBySession{&m_pool};
    size_t m_cleanSize = 0;
};

} // namespace rdgui
