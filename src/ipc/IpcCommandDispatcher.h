// The handlers of one command class in the GUI process, by command type and priority. The GUI
// link owns one per class and dispatches each received command of that class here; handlers
// register from any thread, also from inside a dispatch.
#pragma once

#include "ipc/IIpcCommandHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rdinterprocessbase {

// A dispatcher's handler table, by command type. Once published a table is never changed: a change
// publishes a copy, so that dispatches read it without taking a lock.
struct IpcDispatchTable;
struct CachedDispatchTable;
// One registration as the table keeps it.
struct IpcHandlerEntry;
// What a dispatching thread keeps: its cached tables, and which handlers it is calling.
struct IpcDispatchThread;

class IpcCommandDispatcher {
public:
    IpcCommandDispatcher();
    virtual ~IpcCommandDispatcher();
    IpcCommandDispatcher(const IpcCommandDispatcher&) = delete;
    IpcCommandDispatcher& operator=(const IpcCommandDispatcher&) = delete;

    // Never waits: while the table lock is held (by a change, or by a thread fetching the table)
    // the registration is queued and takes effect at the start of the next dispatch. A handler
    // registered twice for a type keeps its first entry.
    void RegisterHandlerForCommand(const std::set<uint8_t>& commandTypes, const IpcHandlerRegistration& registration);

    // Runs the handlers of the command's type group by group, smallest priority first: the whole
    // group runs, and the walk stops after a group in which one handler returned true. True when
    // at least one live handler ran. Registrations of handlers that are gone are dropped.
    // A handler whose last owner lets go while it is being called here is destroyed after the call
    // returns, on this thread; a handler is never called once its last owner has let go.
    virtual bool DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    struct PendingIpcRegistration;

    // Under m_tableLock.
    void Apply(IpcDispatchTable& table, const std::set<uint8_t>& commandTypes, const IpcHandlerEntry& entry);
    void Publish(std::shared_ptr<const IpcDispatchTable> table);
    void ApplyPending();
    void RemoveDead(uint8_t commandType);
    std::shared_ptr<const IpcDispatchTable> CurrentTable();
    // The current table into this thread's cache of it, as of `generation` or newer.
    void FetchThreadTable(CachedDispatchTable& cached, uint64_t generation);
    // The dispatch of a command that the common case does not cover: registrations waiting, the
    // thread's first dispatch or a table it has not cached, a dispatch from inside a handler.
    bool DispatchAside(const std::shared_ptr<rdhelper::BCommand>& command);
    bool DispatchFromHandler(uint8_t commandType, const std::shared_ptr<rdhelper::BCommand>& command,
                             IpcDispatchThread* thread);
    // With the thread's calling slot `slotIndex`; none (each handler held by a strong reference)
    // when it is past the last.
    bool Walk(const IpcHandlerEntry* begin, const IpcHandlerEntry* end, uint8_t commandType,
              const std::shared_ptr<rdhelper::BCommand>& command, IpcDispatchThread* thread, size_t slotIndex);

    // Tells this dispatcher's tables apart in the threads' caches of them: never reused.
    const uint64_t m_id;
    const size_t m_cacheSlot;  // where a thread keeps this dispatcher's table
    std::mutex m_tableLock;  // over m_table and every change; taken after m_pendingLock, never before
    std::shared_ptr<const IpcDispatchTable> m_table;
    // Raised with every published table and every queued registration; a thread whose cached
    // table has another generation goes aside, applies the queued ones, fetches the current one.
    std::atomic<uint64_t> m_generation{1};
    std::atomic<bool> m_hasPending{false};
    std::vector<PendingIpcRegistration> m_pending;  // in the order they came
    std::mutex m_pendingLock;
};

} // namespace rdinterprocessbase
