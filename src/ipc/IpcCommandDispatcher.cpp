#include "ipc/IpcCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdinterprocessbase {
namespace {

bool SameHandler(const IpcHandlerRegistration& a, const IpcHandlerRegistration& b)
{
    return !a.handler.owner_before(b.handler) && !b.handler.owner_before(a.handler);
}

} // namespace

void IpcCommandDispatcher::RegisterHandlerForCommand(const std::set<uint8_t>& commandTypes,
                                                     const IpcHandlerRegistration& registration)
{
    std::unique_lock table(m_tableLock, std::try_to_lock);
    if (table.owns_lock()) {
        Apply(commandTypes, registration);
        return;
    }
    std::lock_guard pending(m_pendingLock);
    m_pending.push_back({commandTypes, registration});
}

void IpcCommandDispatcher::Apply(const std::set<uint8_t>& commandTypes, const IpcHandlerRegistration& registration)
{
    for (uint8_t type : commandTypes) {
        IpcHandlerSet& handlers = m_handlers[type];
        const bool present = std::any_of(handlers.begin(), handlers.end(), [&](const IpcHandlerRegistration& entry) {
            return SameHandler(entry, registration);
        });
        if (!present) {
            handlers.insert(registration);
            continue;
        }
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: %1% "
                              L"was already registered") %
                   unsigned(type));
    }
}

void IpcCommandDispatcher::ApplyPending()
{
    std::lock_guard pending(m_pendingLock);
    if (m_pending.empty())
        return;
    std::unique_lock table(m_tableLock);
    for (const PendingIpcRegistration& entry : m_pending)
        Apply(entry.commandTypes, entry.registration);
    m_pending.clear();
}

bool IpcCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command)
{
    ApplyPending();
    const uint8_t type = command->GetType();

    // The handlers run on a copy taken under the shared lock and with no lock held: a handler may
    // register, or dispatch a command to its own process, without waiting for this dispatch, and
    // two dispatches may overlap. Dead entries are erased afterwards under the exclusive lock.
    std::vector<IpcHandlerRegistration> registrations;
    {
        std::shared_lock table(m_tableLock);
        const auto it = m_handlers.find(type);
        if (it == m_handlers.end() || it->second.empty())
            return false;
        registrations.assign(it->second.begin(), it->second.end());
    }

    bool handled = false;
    bool result = false;
    int32_t groupPriority = 0;
    std::vector<IpcHandlerRegistration> dead;
    for (const IpcHandlerRegistration& registration : registrations) {
        if (!handled)
            groupPriority = registration.priority;
        else if (registration.priority != groupPriority)
            break;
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
        RemoveDead(type, dead);
    return result;
}

void IpcCommandDispatcher::RemoveDead(uint8_t commandType, const std::vector<IpcHandlerRegistration>& dead)
{
    std::unique_lock table(m_tableLock);
    const auto it = m_handlers.find(commandType);
    if (it == m_handlers.end())
        return;
    for (const IpcHandlerRegistration& registration : dead) {
        // Only the dispatch that erases the entry reports it, when dispatches overlap.
        if (it->second.erase(registration) == 0)
            continue;
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% handler is null, command "
                              L"will be ignored") %
                   unsigned(commandType));
    }
}

} // namespace rdinterprocessbase
