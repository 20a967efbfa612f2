// The memory of one contacts list's items: the items themselves (with their ownership records),
// their texts and their children's vectors. A long list's teardown then gives the allocator a few
// large blocks rather than several small ones per contact, whose merging with their free
// neighbours all over the heap grows with the size of the heap.
// Every item made from the arena holds a shared reference to it through its ownership record, so
// an item held past its root (or past a new list) keeps the memory it lives in.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <utility>

namespace rdgui {

// Blocks are given back to the arena's pools for reuse and to the system when the last item and
// the root have let the arena go. An item may be let go on any thread: the pools are used under
// the lock.
class CBListArena final : public std::pmr::memory_resource {
public:
    // While a whole list goes, the blocks it lets go are not handed back one by one: the arena's
    // end frees them with the rest (the pools give nothing back to the system before it anyway).
    // Items held past it take fresh blocks instead.
    class WholeListGoes {
    public:
        explicit WholeListGoes(CBListArena& arena) : m_arena(arena) { m_arena.m_keepsFreed = true; }
        ~WholeListGoes() { m_arena.m_keepsFreed = false; }
        WholeListGoes(const WholeListGoes&) = delete;
        WholeListGoes& operator=(const WholeListGoes&) = delete;

    private:
        CBListArena& m_arena;
    };

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        std::lock_guard lock(m_lock);
        return m_pool.allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
    {
        if (m_keepsFreed.load(std::memory_order_relaxed))
            return;
        std::lock_guard lock(m_lock);
        m_pool.deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::atomic<bool> m_keepsFreed{false};
    std::mutex m_lock;
    std::pmr::unsynchronized_pool_resource m_pool;
};

// The allocator an item's ownership record is made with and keeps: it keeps the arena alive until
// the record itself is given back.
template <class T>
class CBListArenaAllocator {
public:
    using value_type = T;

    explicit CBListArenaAllocator(std::shared_ptr<CBListArena> arena) : m_arena(std::move(arena)) {}
    template <class U>
    CBListArenaAllocator(const CBListArenaAllocator<U>& other) : m_arena(other.Arena())
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(m_arena->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* block, std::size_t n) { m_arena->deallocate(block, n * sizeof(T), alignof(T)); }

    const std::shared_ptr<CBListArena>& Arena() const { return m_arena; }

    template <class U>
    bool operator==(const CBListArenaAllocator<U>& other) const
    {
        return m_arena == other.Arena();
    }

private:
    std::shared_ptr<CBListArena> m_arena;
};

// Ends an item of the arena; the arena outlives it (the ownership record holds it).
template <class Item>
struct CBListArenaDelete {
    void operator()(Item* item) const
    {
        item->~Item();
        arena->deallocate(item, sizeof(Item), alignof(Item));
    }
    CBListArena* arena;
};

// An item of the arena: the item's texts and children take their memory from it too. Its
// ownership record is a block of its own rather than one with the item: the records of a list
// lie close together, so the index's weak references, which touch only them, walk a small part
// of the memory when a long list goes, not every item's first bytes.
template <class Item, class... Args>
std::shared_ptr<Item> MakeArenaItem(const std::shared_ptr<CBListArena>& arena, Args&&... args)
{
    void* memory = arena->allocate(sizeof(Item), alignof(Item));
    Item* item = nullptr;
    try {
        item = new (memory) Item(std::forward<Args>(args)..., arena.get());
    } catch (...) {
        arena->deallocate(memory, sizeof(Item), alignof(Item));
        throw;
    }
    return std::shared_ptr<Item>(item, CBListArenaDelete<Item>{arena.get()}, CBListArenaAllocator<Item>(arena));
}

} // namespace rdgui
