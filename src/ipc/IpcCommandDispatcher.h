// The handlers of one command class in the GUI process, by command type and priority. The GUI
// link owns one per class and dispatches each received command of that class here; handlers
// register from any thread, also from inside a dispatch.
#pragma once

#include "ipc/IIpcCommandHandler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rdinterprocessbase {

// A dispatcher's handler table, by command type. Once published a table is never changed: a change
// publishes a copy, so that dispatches read it without taking a lock.
struct IpcDispatchTable;
struct CachedDispatchTable;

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
    virtual bool DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    struct PendingIpcRegistration {
        std::set<uint8_t> commandTypes;
        IpcHandlerRegistration registration;
    };

    // Under m_tableLock.
    void Apply(IpcDispatchTable& table, const std::set<uint8_t>& commandTypes, const IpcHandlerRegistration& registration);
    void Publish(std::shared_ptr<const IpcDispatchTable> table);
    void ApplyPending();
    void RemoveDead(uint8_t commandType, const std::vector<IpcHandlerRegistration>& dead);
    std::shared_ptr<const IpcDispatchTable> CurrentTable();
    // The current table into this thread's cache of it.
    void FetchThreadTable(CachedDispatchTable& cached);
    bool DispatchFromHandler(uint8_t commandType, const std::shared_ptr<rdhelper::BCommand>& command);
    bool Walk(const std::vector<IpcHandlerRegistration>& group, uint8_t commandType,
              const std::shared_ptr<rdhelper::BCommand>& command);

    // Tells this dispatcher's tables apart in the threads' caches of them: never reused.
    const uint64_t m_id;
    const size_t m_cacheSlot;  // where a thread keeps this dispatcher's table
    std::mutex m_tableLock;  // over m_table and every change; taken after m_pendingLock, never before
    std::shared_ptr<const IpcDispatchTable> m_table;
    // Raised with every published table; a thread whose cached table has another generation
    // fetches the current one.
    std::atomic<uint64_t> m_generation{1};
    std::atomic<bool> m_hasPending{false};
    std::deque<PendingIpcRegistration> m_pending;
    std::mutex m_pendingLock;
};

} // namespace rdinterprocessbase
