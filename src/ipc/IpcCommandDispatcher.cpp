#include "ipc/IpcCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "platform/AsymmetricFence.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace rdinterprocessbase {

// A registration as the tables keep it. For a handler made by MakeIpcCommandHandler `handler` and
// `identity` are set: a walk calls it through `handler` without touching its ownership count,
// after naming `identity` (the deleter in its ownership record, one per handler) in its thread's
// calling slot. Any other handler is held by a strong reference through its call.
struct IpcHandlerEntry {
    IpcHandlerRegistration registration;
    IIpcCommandHandler* handler = nullptr;
    const IpcHandlerDeleter* identity = nullptr;
};

using IpcHandlerGroup = std::vector<IpcHandlerEntry>;  // in IpcHandlerRegistrationOrder

struct IpcDispatchTable {
    // Groups are shared between successive tables: a change copies only the groups it touches.
    // No group is empty.
    std::array<std::shared_ptr<const IpcHandlerGroup>, 256> byType;
    // The entries of byType[type], or two nulls: a dispatch reaches them with one load less.
    std::array<std::pair<const IpcHandlerEntry*, const IpcHandlerEntry*>, 256> entries{};

    void SetGroup(uint8_t type, std::shared_ptr<const IpcHandlerGroup> group)
    {
        entries[type] = group ? std::pair(group->data(), group->data() + group->size())
                              : std::pair<const IpcHandlerEntry*, const IpcHandlerEntry*>();
        byType[type] = std::move(group);
    }
};

struct CachedDispatchTable {
    uint64_t dispatcher = 0;
    uint64_t generation = 0;
    std::shared_ptr<const IpcDispatchTable> table;
};

struct IpcCommandDispatcher::PendingIpcRegistration {
    std::set<uint8_t> commandTypes;
    IpcHandlerEntry entry;
};

// Each thread keeps the tables of the dispatchers it dispatches on, so that a dispatch reads its
// table without a lock or a reference count; a thread holds at most kCachedTables of them, and
// an old table lives on only until its thread dispatches on that slot again or ends.
constexpr size_t kCachedTables = 8;
// Walks nested deeper than this (a handler dispatching from inside its call, again and again)
// hold each handler by a strong reference instead.
constexpr size_t kCallingSlots = 8;

struct IpcDispatchThread {
    // One slot per walk in progress on this thread, the outermost first; a walk's slot is never
    // empty while the walk runs, so that the first empty one is the next walk's. It names the
    // handler the walk calls, or is about to call, or has called last; threads that release
    // handlers read it. Nothing else in here is kept as a count: a dispatch that stored and read
    // back a depth would wait on its previous dispatch's store every time.
    std::array<std::atomic<const void*>, kCallingSlots> calling{};
    std::array<CachedDispatchTable, kCachedTables> tables;
};

namespace {

bool SameHandler(const IpcHandlerRegistration& a, const IpcHandlerRegistration& b)
{
    return !a.handler.owner_before(b.handler) && !b.handler.owner_before(a.handler);
}

std::atomic<uint64_t> g_nextDispatcherId{1};

// A handler let go by its last owner while some walk's calling slot named it: destroyed by the
// first thread that finds no slot naming it any more.
struct ReleasedIpcHandler {
    const IpcHandlerDeleter* identity;
    IIpcCommandHandler* handler;
    // The releasing thread has read the slots after its heavy fence: from then on any thread may
    // read them again and destroy the handler once none names it.
    bool looked;
};

struct IpcDispatchThreads {
    std::mutex lock;  // over all of this
    // Records are never freed, so that a releasing thread may read any of them; an ending thread
    // returns its record to `unused`.
    std::vector<IpcDispatchThread*> all;
    std::vector<IpcDispatchThread*> unused;
    size_t inUse = 0;
    std::vector<ReleasedIpcHandler> released;
};

IpcDispatchThreads& DispatchThreads()
{
    // Never destroyed: threads end, and release handlers, after static destruction has begun.
    static IpcDispatchThreads* const threads = new IpcDispatchThreads;
    return *threads;
}

// True while `released` is not empty; read at the end of every walk.
std::atomic<bool> g_releasedWaiting{false};
// rdplatform::AsymmetricFenceIsCheap(), set before the first thread record is made.
std::atomic<bool> g_cheapFence{false};

// Where a thread's record pointer points before its first dispatch and after its end: no walk
// holds its slots and no dispatcher has its tables, so a dispatch on it goes aside. Never
// destroyed, as threads end after static destruction has begun.
union IpcNoDispatchThread {
    constexpr IpcNoDispatchThread() : thread() {}
    ~IpcNoDispatchThread() {}
    IpcDispatchThread thread;
};
constinit IpcNoDispatchThread g_noDispatchThread;

thread_local IpcDispatchThread* t_dispatchThread = &g_noDispatchThread.thread;
// For good once the thread's record has gone at its end: a dispatch after that, from the
// destructor of another thread-local or static object, holds its table and its handlers itself.
thread_local bool t_dispatchThreadGone = false;

struct IpcDispatchThreadEnd {
    ~IpcDispatchThreadEnd();
    bool armed = false;
};
// Its destructor returns the thread's record; touched only when the record is made, so that a
// dispatch reads t_dispatchThread without the thread-local initialisation check.
thread_local IpcDispatchThreadEnd t_dispatchThreadEnd;

IpcDispatchThreadEnd::~IpcDispatchThreadEnd()
{
    IpcDispatchThread* const thread = std::exchange(t_dispatchThread, &g_noDispatchThread.thread);
    t_dispatchThreadGone = true;
    if (thread == &g_noDispatchThread.thread)
        return;
    const std::array<CachedDispatchTable, kCachedTables> tables = std::move(thread->tables);  // let go after the lock
    thread->tables = {};
    IpcDispatchThreads& threads = DispatchThreads();
    std::lock_guard lock(threads.lock);
    threads.unused.push_back(thread);
    --threads.inUse;
}

// The thread's record, made on its first dispatch; null once the thread has ended.
[[gnu::noinline]] IpcDispatchThread* EnterDispatchThread()
{
    if (t_dispatchThreadGone)
        return nullptr;
    // Decided before the first record exists: a releasing thread that finds records trusts it.
    const bool cheap = rdplatform::AsymmetricFenceIsCheap();
    IpcDispatchThreads& threads = DispatchThreads();
    IpcDispatchThread* thread = nullptr;
    {
        std::lock_guard lock(threads.lock);
        g_cheapFence.store(cheap, std::memory_order_relaxed);
        if (threads.unused.empty()) {
            thread = new IpcDispatchThread;
            threads.all.push_back(thread);
        } else {
            thread = threads.unused.back();
            threads.unused.pop_back();
        }
        ++threads.inUse;
    }
    t_dispatchThreadEnd.armed = true;
    t_dispatchThread = thread;
    return thread;
}

bool NamedInAnySlot(const IpcDispatchThreads& threads, const IpcHandlerDeleter* identity)
{
    for (const IpcDispatchThread* thread : threads.all)
        for (const std::atomic<const void*>& slot : thread->calling)
            if (slot.load(std::memory_order_acquire) == identity)
                return true;
    return false;
}

// Under threads.lock: the released handlers no calling slot names, taken off the list.
std::vector<IIpcCommandHandler*> TakeUncalledHandlers(IpcDispatchThreads& threads)
{
    std::vector<IIpcCommandHandler*> uncalled;
    auto kept = threads.released.begin();
    for (ReleasedIpcHandler& released : threads.released) {
        if (released.looked && !NamedInAnySlot(threads, released.identity))
            uncalled.push_back(released.handler);
        else
            *kept++ = released;
    }
    threads.released.erase(kept, threads.released.end());
    if (threads.released.empty())
        g_releasedWaiting.store(false, std::memory_order_relaxed);
    return uncalled;
}

[[gnu::noinline]] void DestroyUncalledHandlers()
{
    IpcDispatchThreads& threads = DispatchThreads();
    std::vector<IIpcCommandHandler*> uncalled;
    {
        std::lock_guard lock(threads.lock);
        uncalled = TakeUncalledHandlers(threads);
    }
    // With no lock held: a destructor may release, register or dispatch.
    for (IIpcCommandHandler* handler : uncalled)
        delete handler;
}

// A walk's use of its thread's calling slot. The pairing with a releasing thread: the walk stores
// the slot, then reads the deleter's released flag; the releasing thread raises the flag, then
// runs the heavy fence and reads the slots. So either the walk sees the flag and does not call,
// or the releasing thread sees the slot and leaves the handler to the walk. At the end the
// walk clears the slot, then reads g_releasedWaiting, which the releasing thread raised before its
// fence: a handler left to the walk is always found.
// `Cheap`: rdplatform::AsymmetricFenceIsCheap(), fixed for a walk so that it is tested once.
template <bool Cheap>
class CallingSlot {
public:
    CallingSlot(IpcDispatchThread& thread, size_t index) : m_slot(thread.calling[index])
    {
        m_slot.store(&thread, std::memory_order_relaxed);  // taken: no handler has this address
    }
    ~CallingSlot()
    {
        m_slot.store(nullptr, std::memory_order_release);
        rdplatform::LightFence(Cheap);
        // The walk is over: a destructor run here that dispatches walks afresh.
        if (g_releasedWaiting.load(std::memory_order_relaxed)) [[unlikely]]
            DestroyUncalledHandlers();
    }
    CallingSlot(const CallingSlot&) = delete;
    CallingSlot& operator=(const CallingSlot&) = delete;

    // True when the handler may be called: it stays valid until the next Name or the end.
    bool Name(const IpcHandlerEntry& entry)
    {
        // Release: a thread that reads the next value here also sees the end of the previous call.
        m_slot.store(entry.identity, std::memory_order_release);
        rdplatform::LightFence(Cheap);
        return !entry.identity->Released();
    }

private:
    std::atomic<const void*>& m_slot;
};

// The first slot no walk on this thread holds; kCallingSlots when all are held.
size_t FreeCallingSlot(const IpcDispatchThread& thread)
{
    size_t index = 0;
    while (index < kCallingSlots && thread.calling[index].load(std::memory_order_relaxed) != nullptr)
        ++index;
    return index;
}

enum class IpcCallOutcome { Gone, Passed, Consumed };

IpcCallOutcome Outcome(bool consumed)
{
    return consumed ? IpcCallOutcome::Consumed : IpcCallOutcome::Passed;
}

// Inlined into the walks: a handler made otherwise than by the factory is called on every
// dispatch through here, and its two reference count operations are cost enough without a call
// and a frame of its own around them.
[[gnu::always_inline]] inline IpcCallOutcome CallHolding(const IpcHandlerEntry& entry,
                                                         const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The strong reference keeps a handler whose owners let go meanwhile alive until it returns.
    const std::shared_ptr<IIpcCommandHandler> handler = entry.registration.handler.lock();
    if (!handler) [[unlikely]]
        return IpcCallOutcome::Gone;
    return Outcome(handler->HandleIpcCommand(command));
}

[[gnu::always_inline]] inline IpcCallOutcome CallNamed(const IpcHandlerEntry& entry, const std::shared_ptr<rdhelper::BCommand>& command)
{
    try {
        return Outcome(entry.handler->HandleIpcCommand(command));
    } catch (const std::bad_weak_ptr&) {
        // shared_from_this() after the last owner let go during the call: the handler is gone.
        if (!entry.identity->Released())
            throw;
        return IpcCallOutcome::Gone;
    }
}

// One type's group, priority group by priority group; `call` calls one handler. The entries are
// in ascending priority, so the walk ends at the first entry of a priority above that of a
// handler that consumed the command.
template <class Call>
inline bool WalkGroup(const IpcHandlerEntry* begin, const IpcHandlerEntry* end, bool& sawGone, Call&& call)
{
    bool result = false;
    int32_t lastGroup = std::numeric_limits<int32_t>::max();
    for (const IpcHandlerEntry* at = begin; at != end; ++at) {
        const IpcHandlerEntry& entry = *at;
        if (entry.registration.priority > lastGroup)
            break;
        const IpcCallOutcome outcome = call(entry);
        if (outcome == IpcCallOutcome::Gone) [[unlikely]] {
            sawGone = true;
            continue;
        }
        result = true;
        if (outcome == IpcCallOutcome::Consumed)
            lastGroup = entry.registration.priority;
    }
    return result;
}

template <bool Cheap>
inline bool WalkNaming(const IpcHandlerEntry* begin, const IpcHandlerEntry* end, IpcDispatchThread& thread,
                       size_t slotIndex, const std::shared_ptr<rdhelper::BCommand>& command, bool& sawGone)
{
    CallingSlot<Cheap> slot(thread, slotIndex);
    return WalkGroup(begin, end, sawGone, [&](const IpcHandlerEntry& entry) {
        if (entry.identity == nullptr) [[unlikely]]
            return CallHolding(entry, command);
        if (!slot.Name(entry)) [[unlikely]]
            return IpcCallOutcome::Gone;
        return CallNamed(entry, command);
    });
}

IpcHandlerEntry MakeEntry(const IpcHandlerRegistration& registration, const std::shared_ptr<IIpcCommandHandler>& handler)
{
    IpcHandlerEntry entry{registration};
    if (const IpcHandlerDeleter* deleter = std::get_deleter<IpcHandlerDeleter>(handler)) {
        entry.handler = handler.get();
        entry.identity = deleter;
    }
    return entry;
}

} // namespace

void IpcHandlerDeleter::operator()(IIpcCommandHandler* handler) const noexcept
{
    // Before the heavy fence: a walk that names this handler after the fence sees it raised.
    m_released.store(true, std::memory_order_relaxed);
    IpcDispatchThreads& threads = DispatchThreads();
    {
        std::lock_guard lock(threads.lock);
        // No thread has a record, so none is walking with slots: any that starts now reads the
        // flag after taking this lock, and sees it raised.
        if (threads.inUse != 0) {
            threads.released.push_back({this, handler, false});
            g_releasedWaiting.store(true, std::memory_order_relaxed);
            handler = nullptr;
        }
    }
    if (handler != nullptr) {
        delete handler;
        return;
    }
    rdplatform::HeavyFence();
    std::vector<IIpcCommandHandler*> uncalled;
    {
        std::lock_guard lock(threads.lock);
        for (ReleasedIpcHandler& released : threads.released)
            if (released.identity == this)
                released.looked = true;
        uncalled = TakeUncalledHandlers(threads);
    }
    for (IIpcCommandHandler* gone : uncalled)
        delete gone;
}

IpcCommandDispatcher::IpcCommandDispatcher()
    : m_id(g_nextDispatcherId.fetch_add(1)),
      m_cacheSlot(m_id % kCachedTables),
      m_table(std::make_shared<const IpcDispatchTable>())
{
}

IpcCommandDispatcher::~IpcCommandDispatcher() = default;

void IpcCommandDispatcher::RegisterHandlerForCommand(const std::set<uint8_t>& commandTypes,
                                                     const IpcHandlerRegistration& registration)
{
    // Let go after the locks: were it the last owner by now, the handler's destructor must not
    // run under them.
    const std::shared_ptr<IIpcCommandHandler> handler = registration.handler.lock();
    const IpcHandlerEntry entry = MakeEntry(registration, handler);
    std::unique_lock table(m_tableLock, std::try_to_lock);
    if (table.owns_lock()) {
        auto changed = std::make_shared<IpcDispatchTable>(*m_table);
        Apply(*changed, commandTypes, entry);
        Publish(std::move(changed));
        return;
    }
    {
        std::lock_guard pending(m_pendingLock);
        m_pending.push_back({commandTypes, entry});
        m_hasPending.store(true, std::memory_order_release);
    }
    // Sends the next dispatch on every thread aside, where it applies the waiting ones.
    m_generation.fetch_add(1, std::memory_order_release);
}

void IpcCommandDispatcher::Apply(IpcDispatchTable& table, const std::set<uint8_t>& commandTypes,
                                 const IpcHandlerEntry& entry)
{
    for (uint8_t type : commandTypes) {
        const std::shared_ptr<const IpcHandlerGroup>& group = table.byType[type];
        if (group && std::any_of(group->begin(), group->end(), [&](const IpcHandlerEntry& registered) {
                return SameHandler(registered.registration, entry.registration);
            })) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: "
                                  L"%1% was already registered") %
                       unsigned(type));
            continue;
        }
        auto grown = group ? std::make_shared<IpcHandlerGroup>(*group) : std::make_shared<IpcHandlerGroup>();
        grown->insert(std::upper_bound(grown->begin(), grown->end(), entry,
                                       [](const IpcHandlerEntry& a, const IpcHandlerEntry& b) {
                                           return IpcHandlerRegistrationOrder()(a.registration, b.registration);
                                       }),
                      entry);
        table.SetGroup(type, std::move(grown));
    }
}

void IpcCommandDispatcher::Publish(std::shared_ptr<const IpcDispatchTable> table)
{
    m_table = std::move(table);
    m_generation.fetch_add(1, std::memory_order_release);
}

void IpcCommandDispatcher::ApplyPending()
{
    std::lock_guard pending(m_pendingLock);
    if (m_pending.empty())
        return;
    {
        std::lock_guard table(m_tableLock);
        auto changed = std::make_shared<IpcDispatchTable>(*m_table);
        for (const PendingIpcRegistration& entry : m_pending)
            Apply(*changed, entry.commandTypes, entry.entry);
        Publish(std::move(changed));
    }
    m_pending.clear();
    // Release: a dispatch on another thread that reads false must also see the table published
    // above, or it could walk its cached table without the handlers just registered.
    m_hasPending.store(false, std::memory_order_release);
}

std::shared_ptr<const IpcDispatchTable> IpcCommandDispatcher::CurrentTable()
{
    std::lock_guard table(m_tableLock);
    return m_table;
}

void IpcCommandDispatcher::FetchThreadTable(CachedDispatchTable& cached, uint64_t generation)
{
    std::shared_ptr<const IpcDispatchTable> previous;  // released after the lock
    std::lock_guard table(m_tableLock);
    // The table is at least as new as the generation read before: at worst the next dispatch
    // fetches it again.
    previous = std::exchange(cached.table, m_table);
    cached.generation = generation;
    cached.dispatcher = m_id;
}

[[gnu::always_inline]] inline bool IpcCommandDispatcher::Walk(const IpcHandlerEntry* begin, const IpcHandlerEntry* end,
                                                             uint8_t commandType,
                                const std::shared_ptr<rdhelper::BCommand>& command, IpcDispatchThread* thread,
                                size_t slotIndex)
{
    bool sawGone = false;
    bool result = false;
    if (slotIndex < kCallingSlots) [[likely]] {
        if (g_cheapFence.load(std::memory_order_relaxed)) [[likely]]
            result = WalkNaming<true>(begin, end, *thread, slotIndex, command, sawGone);
        else
            result = WalkNaming<false>(begin, end, *thread, slotIndex, command, sawGone);
    } else {
        result = WalkGroup(begin, end, sawGone, [&](const IpcHandlerEntry& entry) { return CallHolding(entry, command); });
    }
    if (sawGone) [[unlikely]]
        RemoveDead(commandType);
    return result;
}

bool IpcCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // Everything but the common case goes aside at once: this frame then holds only the walk.
    // Waiting registrations raise the generation too, so that the test below covers them.
    IpcDispatchThread* const thread = t_dispatchThread;
    if (thread->calling[0].load(std::memory_order_relaxed) != nullptr) [[unlikely]]
        return DispatchAside(command);
    const CachedDispatchTable& cached = thread->tables[m_cacheSlot];
    if (cached.dispatcher != m_id || cached.generation != m_generation.load(std::memory_order_acquire)) [[unlikely]]
        return DispatchAside(command);
    const uint8_t type = command->GetType();
    const auto [begin, end] = cached.table->entries[type];
    return begin != nullptr && Walk(begin, end, type, command, thread, 0);
}

bool IpcCommandDispatcher::DispatchAside(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // Read before the waiting registrations are looked at: a registration queued after this
    // read raises the generation again, and the next dispatch comes here once more.
    const uint64_t generation = m_generation.load(std::memory_order_acquire);
    if (m_hasPending.load(std::memory_order_acquire))
        ApplyPending();
    const uint8_t type = command->GetType();
    IpcDispatchThread* thread = t_dispatchThread;
    if (thread == &g_noDispatchThread.thread)
        thread = EnterDispatchThread();
    // The handlers run with no lock held: a handler may register, or dispatch a command to its
    // own process, without waiting, and dispatches on several threads may overlap.
    if (thread == nullptr || thread->calling[0].load(std::memory_order_relaxed) != nullptr)
        return DispatchFromHandler(type, command, thread);
    CachedDispatchTable& cached = thread->tables[m_cacheSlot];
    if (cached.dispatcher != m_id || cached.generation != generation)
        FetchThreadTable(cached, generation);
    const auto [begin, end] = cached.table->entries[type];
    return begin != nullptr && Walk(begin, end, type, command, thread, 0);
}

bool IpcCommandDispatcher::DispatchFromHandler(uint8_t commandType, const std::shared_ptr<rdhelper::BCommand>& command,
                                               IpcDispatchThread* thread)
{
    // Its own reference to the table: the thread's cached one, which the outer dispatch is
    // walking, stays as it is.
    const std::shared_ptr<const IpcDispatchTable> table = CurrentTable();
    const auto [begin, end] = table->entries[commandType];
    return begin != nullptr &&
           Walk(begin, end, commandType, command, thread, thread == nullptr ? kCallingSlots : FreeCallingSlot(*thread));
}

void IpcCommandDispatcher::RemoveDead(uint8_t commandType)
{
    size_t removed = 0;
    {
        std::lock_guard table(m_tableLock);
        const std::shared_ptr<const IpcHandlerGroup>& group = m_table->byType[commandType];
        if (!group)
            return;
        auto kept = std::make_shared<IpcHandlerGroup>();
        kept->reserve(group->size());
        for (const IpcHandlerEntry& entry : *group)
            if (!entry.registration.handler.expired())
                kept->push_back(entry);
        // Only the dispatch that drops an entry reports it, when dispatches overlap.
        removed = group->size() - kept->size();
        if (removed == 0)
            return;
        auto changed = std::make_shared<IpcDispatchTable>(*m_table);
        changed->SetGroup(commandType, kept->empty() ? nullptr : std::move(kept));
        Publish(std::move(changed));
    }
    for (size_t i = 0; i < removed; ++i)
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% handler is null, command "
                              L"will be ignored") %
                   unsigned(commandType));
}

} // namespace rdinterprocessbase
