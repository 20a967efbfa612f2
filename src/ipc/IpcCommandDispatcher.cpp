#include "ipc/IpcCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace rdinterprocessbase {

using IpcHandlerGroup = std::vector<IpcHandlerRegistration>;  // in IpcHandlerRegistrationOrder

struct IpcDispatchTable {
    // Groups are shared between successive tables: a change copies only the groups it touches.
    // No group is empty.
    std::array<std::shared_ptr<const IpcHandlerGroup>, 256> byType;
};

struct CachedDispatchTable {
    uint64_t dispatcher = 0;
    uint64_t generation = 0;
    std::shared_ptr<const IpcDispatchTable> table;
};

namespace {

bool SameHandler(const IpcHandlerRegistration& a, const IpcHandlerRegistration& b)
{
    return !a.handler.owner_before(b.handler) && !b.handler.owner_before(a.handler);
}

bool SameRegistration(const IpcHandlerRegistration& a, const IpcHandlerRegistration& b)
{
    return a.priority == b.priority && SameHandler(a, b);
}

std::atomic<uint64_t> g_nextDispatcherId{1};

// Above 0 while a handler runs on this thread: a dispatch from inside it must not replace a
// cached table that the outer dispatch is walking.
thread_local int t_dispatchDepth = 0;
// For good once the thread's cache has gone at its end: a dispatch after that, from the destructor
// of another thread-local or static object, takes the path that holds its own reference.
constexpr int kThreadTablesGone = 1 << 30;

// Each thread keeps the tables of the dispatchers it dispatches on, so that a dispatch reads its
// table without a lock or a reference count; a thread holds at most kCachedTables of them, and
// an old table lives on only until its thread dispatches on that slot again or ends.
constexpr size_t kCachedTables = 8;
struct ThreadTables {
    ~ThreadTables() { t_dispatchDepth = kThreadTablesGone; }
    std::array<CachedDispatchTable, kCachedTables> slots;
};
thread_local ThreadTables t_threadTables;

struct InsideDispatch {
    InsideDispatch() { ++t_dispatchDepth; }
    ~InsideDispatch() { --t_dispatchDepth; }
    InsideDispatch(const InsideDispatch&) = delete;
    InsideDispatch& operator=(const InsideDispatch&) = delete;
};

} // namespace

void IpcHandlerDeleter::operator()(IIpcCommandHandler* handler) const noexcept
{
    delete handler;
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
    std::unique_lock table(m_tableLock, std::try_to_lock);
    if (table.owns_lock()) {
        auto changed = std::make_shared<IpcDispatchTable>(*m_table);
        Apply(*changed, commandTypes, registration);
        Publish(std::move(changed));
        return;
    }
    std::lock_guard pending(m_pendingLock);
    m_pending.push_back({commandTypes, registration});
    m_hasPending.store(true, std::memory_order_release);
}

void IpcCommandDispatcher::Apply(IpcDispatchTable& table, const std::set<uint8_t>& commandTypes,
                                 const IpcHandlerRegistration& registration)
{
    for (uint8_t type : commandTypes) {
        const std::shared_ptr<const IpcHandlerGroup>& group = table.byType[type];
        if (group && std::any_of(group->begin(), group->end(), [&](const IpcHandlerRegistration& entry) {
                return SameHandler(entry, registration);
            })) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: "
                                  L"%1% was already registered") %
                       unsigned(type));
            continue;
        }
        auto grown = group ? std::make_shared<IpcHandlerGroup>(*group) : std::make_shared<IpcHandlerGroup>();
        grown->insert(std::upper_bound(grown->begin(), grown->end(), registration, IpcHandlerRegistrationOrder()),
                      registration);
        table.byType[type] = std::move(grown);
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
            Apply(*changed, entry.commandTypes, entry.registration);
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

void IpcCommandDispatcher::FetchThreadTable(CachedDispatchTable& cached)
{
    std::shared_ptr<const IpcDispatchTable> previous;  // released after the lock
    std::lock_guard table(m_tableLock);
    previous = std::exchange(cached.table, m_table);
    cached.generation = m_generation.load(std::memory_order_relaxed);
    cached.dispatcher = m_id;
}

bool IpcCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (m_hasPending.load(std::memory_order_acquire))
        ApplyPending();
    const uint8_t type = command->GetType();
    // The handlers run with no lock held: a handler may register, or dispatch a command to its
    // own process, without waiting, and dispatches on several threads may overlap.
    if (t_dispatchDepth != 0)
        return DispatchFromHandler(type, command);
    CachedDispatchTable& cached = t_threadTables.slots[m_cacheSlot];
    if (cached.dispatcher != m_id || cached.generation != m_generation.load(std::memory_order_acquire))
        FetchThreadTable(cached);
    const IpcHandlerGroup* group = cached.table->byType[type].get();
    return group != nullptr && Walk(*group, type, command);
}

bool IpcCommandDispatcher::DispatchFromHandler(uint8_t commandType, const std::shared_ptr<rdhelper::BCommand>& command)
{
    // Its own reference to the table: the thread's cached one, which the outer dispatch is
    // walking, stays as it is.
    const std::shared_ptr<const IpcDispatchTable> table = CurrentTable();
    const IpcHandlerGroup* group = table->byType[commandType].get();
    return group != nullptr && Walk(*group, commandType, command);
}

inline bool IpcCommandDispatcher::Walk(const IpcHandlerGroup& group, uint8_t commandType,
                                       const std::shared_ptr<rdhelper::BCommand>& command)
{
    const InsideDispatch inside;
    bool handled = false;
    bool result = false;
    int32_t groupPriority = 0;
    std::vector<IpcHandlerRegistration> dead;
    for (const IpcHandlerRegistration& registration : group) {
        if (!handled)
            groupPriority = registration.priority;
        else if (registration.priority != groupPriority)
            break;
        // The strong reference keeps a handler whose owners let go meanwhile alive until it returns.
        const std::shared_ptr<IIpcCommandHandler> handler = registration.handler.lock();
        if (!handler) {
            dead.push_back(registration);
            continue;
        }
        const bool consumed = handler->HandleIpcCommand(command);
        if (!handled)
            handled = consumed;
        result = true;
    }
    if (!dead.empty())
        RemoveDead(commandType, dead);
    return result;
}

void IpcCommandDispatcher::RemoveDead(uint8_t commandType, const std::vector<IpcHandlerRegistration>& dead)
{
    std::lock_guard table(m_tableLock);
    const std::shared_ptr<const IpcHandlerGroup>& group = m_table->byType[commandType];
    if (!group)
        return;
    auto kept = std::make_shared<IpcHandlerGroup>();
    kept->reserve(group->size());
    size_t removed = 0;
    for (const IpcHandlerRegistration& registration : *group) {
        const bool isDead = std::any_of(dead.begin(), dead.end(), [&](const IpcHandlerRegistration& gone) {
            return SameRegistration(gone, registration);
        });
        if (isDead)
            ++removed;
        else
            kept->push_back(registration);
    }
    // Only the dispatch that drops an entry reports it, when dispatches overlap.
    if (removed == 0)
        return;
    auto changed = std::make_shared<IpcDispatchTable>(*m_table);
    changed->byType[commandType] = kept->empty() ? nullptr : std::move(kept);
    Publish(std::move(changed));
    for (size_t i = 0; i < removed; ++i)
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% handler is null, command "
                              L"will be ignored") %
                   unsigned(commandType));
}

} // namespace rdinterprocessbase
