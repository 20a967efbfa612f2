// The handlers of one command class in the GUI process, by command type and priority. The GUI
// link owns one per class and dispatches each received command of that class here; handlers
// register from any thread, also from inside a dispatch.
#pragma once

#include "ipc/IIpcCommandHandler.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace rdinterprocessbase {

class IpcCommandDispatcher {
public:
    IpcCommandDispatcher() = default;
    virtual ~IpcCommandDispatcher() = default;
    IpcCommandDispatcher(const IpcCommandDispatcher&) = delete;
    IpcCommandDispatcher& operator=(const IpcCommandDispatcher&) = delete;

    // Never waits: while the table is busy the registration is queued and takes effect at the
    // start of the next dispatch. A handler registered twice for a type keeps its first entry.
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

    // Under the exclusive table lock.
    void Apply(const std::set<uint8_t>& commandTypes, const IpcHandlerRegistration& registration);
    void ApplyPending();
    void RemoveDead(uint8_t commandType, const std::vector<IpcHandlerRegistration>& dead);

    std::shared_mutex m_tableLock;
    std::map<uint8_t, IpcHandlerSet> m_handlers;
    std::deque<PendingIpcRegistration> m_pending;
    std::mutex m_pendingLock;  // taken before m_tableLock, never the other way round
};

} // namespace rdinterprocessbase
