#include "transport/RemoteSession.h"

#include <mutex>

namespace rdasiolib {

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

RemoteSession::Creator& InstalledCreator()
{
    static RemoteSession::Creator creator;
    return creator;
}

RemoteSessionManager::AddressLookup& InstalledLookup()
{
    static RemoteSessionManager::AddressLookup lookup;
    return lookup;
}

template <class Hook>
Hook Copy(const Hook& hook)
{
    std::lock_guard held(HookLock());
    return hook;
}

} // namespace

uint32_t RemoteSession::GetSizeByType() const
{
    switch (GetSessionType()) {
    case SessionType_RoutingSession:
        return 65536;
    case SessionType_MainKeepAliveConnection:
    case SessionType_KeepAliveConnection:
        return GetDirection() == Dir_Incoming ? 1024 : 65536;
    default:
        return 8192;
    }
}

std::shared_ptr<RemoteSession> RemoteSession::CreateOutgoing(const std::shared_ptr<IConnection>& connection,
                                                             RemoteSessionType type,
                                                             const RemoteSessionHandlerFactories& factories)
{
    const Creator creator = Copy(InstalledCreator());
    return creator ? creator(connection, Dir_Outgoing, type, factories) : nullptr;
}

std::shared_ptr<RemoteSession> RemoteSession::CreateIncoming(const std::shared_ptr<IConnection>& connection,
                                                             const RemoteSessionHandlerFactories& factories)
{
    const Creator creator = Copy(InstalledCreator());
    return creator ? creator(connection, Dir_Incoming, SessionType_Unknown, factories) : nullptr;
}

void RemoteSession::SetCreator(Creator creator)
{
    std::lock_guard held(HookLock());
    InstalledCreator() = std::move(creator);
}

bool RemoteSessionManager::HasSessionFromAddress(uint32_t carrierKind, uint32_t address)
{
    const AddressLookup lookup = Copy(InstalledLookup());
    return lookup && lookup(carrierKind, address);
}

void RemoteSessionManager::SetAddressLookup(AddressLookup lookup)
{
    std::lock_guard held(HookLock());
    InstalledLookup() = std::move(lookup);
}

} // namespace rdasiolib
