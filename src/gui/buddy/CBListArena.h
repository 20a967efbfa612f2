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

// Small blocks come from the arena's chunks, each chunk of one size class (so that blocks of a
// kind, such as the items' ownership records, lie together), and a freed one is kept on its
// class's list for the next block of that size; the chunks go back to the system when the last item and
// the root have let the arena go. Large or unusually aligned blocks come from the system and go
// back to it when freed. An item may be let go on any thread: the lists are used under the lock.
class CBListArena final : public std::pmr::memory_resource {
public:
    CBListArena() = default;
    CBListArena(const CBListArena&) = delete;
    CBListArena& operator=(const CBListArena&) = delete;
    ~CBListArena() override;

    // While a whole list goes, the small blocks it lets go are not put back on their lists: the
    // arena's end frees them with the rest. Items held past it take fresh blocks instead.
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
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kLargest = 1024;
    static constexpr std::size_t kClasses = kLargest / kGrain;

    struct FreeBlock {
        FreeBlock* next;
    };
    struct Chunk {
        Chunk* previous;
        std::size_t size;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    static bool IsSmall(std::size_t bytes, std::size_t alignment) { return bytes <= kLargest && alignment <= kGrain; }
    void* FromNewChunk(std::size_t sizeClass);

    std::atomic<bool> m_keepsFreed{false};
    std::mutex m_lock;
    struct SizeClass {
        FreeBlock* free = nullptr;
        char* next = nullptr;
        char* end = nullptr;
        std::size_t lastChunk = 0;
    };
    SizeClass m_classes[kClasses];
    Chunk* m_chunks = nullptr;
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
