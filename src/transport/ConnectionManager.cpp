#include "transport/ConnectionManager.h"

#include "core/Logging.h"
#include "transport/CAsioStatistics.h"
#include "transport/IConnection.h"

#include <boost/format.hpp>

#include <atomic>
#include <map>
#include <mutex>

namespace rdasiolib {

namespace {

struct ConnectionRegistry {
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<IConnection>> connections;
    std::atomic<uint64_t> lastId{0};
    std::atomic<bool> stopsCloseAtOnce{false};
};

// Never destroyed: an I/O worker that still runs while the process exits may close a connection
// after static objects are gone.
ConnectionRegistry& GetConnectionRegistry()
{
    static ConnectionRegistry& registry = *new ConnectionRegistry;
    return registry;
}

} // namespace

void ConnectionManager::AddConnection(const std::shared_ptr<IConnection>& connection)
{
    const uint64_t id = connection->GetConnectionId();
    bool inserted;
    {
        ConnectionRegistry& registry = GetConnectionRegistry();
        std::lock_guard held(registry.lock);
        inserted = registry.connections.emplace(id, connection).second;
    }
    if (inserted)
        CAsioStatistics::GetInstance()->IncrementGauge(CAsioStatistics::Gauge_ConnectionListSize);
    else
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ConnectionManager::AddConnection(): Inserting Connection %1% failed") % id);
}

void ConnectionManager::RemoveConnection(const IConnection& connection)
{
    const uint64_t id = connection.GetConnectionId();
    // Released outside the lock: the last reference may run the destructor.
    std::shared_ptr<IConnection> removed;
    {
        ConnectionRegistry& registry = GetConnectionRegistry();
        std::lock_guard held(registry.lock);
        const auto found = registry.connections.find(id);
        if (found != registry.connections.end()) {
            removed = std::move(found->second);
            registry.connections.erase(found);
        }
    }
    if (removed)
        CAsioStatistics::GetInstance()->DecrementGauge(CAsioStatistics::Gauge_ConnectionListSize);
    else
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ConnectionManager::RemoveConnection(): Erasing Connection %1% failed") % id);
}

uint64_t ConnectionManager::NewConnectionId() { return GetConnectionRegistry().lastId.fetch_add(1) + 1; }

void ConnectionManager::ConnectionCreated()
{
    CAsioStatistics::GetInstance()->IncrementGauge(CAsioStatistics::Gauge_ConnectionCount);
}

void ConnectionManager::ConnectionDestroyed()
{
    CAsioStatistics::GetInstance()->DecrementGauge(CAsioStatistics::Gauge_ConnectionCount);
}

void ConnectionManager::IncrementPortCount(ConnectionTables::PortIndex index)
{
    if (const uint32_t gauge = ConnectionTables::GetPortIndexGauge(index))
        CAsioStatistics::GetInstance()->IncrementGauge(gauge);
}

void ConnectionManager::DecrementPortCount(ConnectionTables::PortIndex index)
{
    if (const uint32_t gauge = ConnectionTables::GetPortIndexGauge(index))
        CAsioStatistics::GetInstance()->DecrementGauge(gauge);
}

uint32_t ConnectionManager::GetPortCount(ConnectionTables::PortIndex index)
{
    const uint32_t gauge = ConnectionTables::GetPortIndexGauge(index);
    return gauge ? static_cast<uint32_t>(CAsioStatistics::GetInstance()->GetGauge(gauge)) : 0;
}

std::shared_ptr<IConnection> ConnectionManager::FindConnection(uint64_t id)
{
    ConnectionRegistry& registry = GetConnectionRegistry();
    std::lock_guard held(registry.lock);
    const auto found = registry.connections.find(id);
    return found == registry.connections.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<IConnection>> ConnectionManager::GetConnections()
{
    ConnectionRegistry& registry = GetConnectionRegistry();
    std::lock_guard held(registry.lock);
    std::vector<std::shared_ptr<IConnection>> result;
    for (const auto& entry : registry.connections)
        result.push_back(entry.second);
    return result;
}

void ConnectionManager::CloseStoppingConnections()
{
    // Set before the sweep: a stop that runs after it closes by itself, one that ran before is
    // found stopping, since each connection looks on its own strand.
    GetConnectionRegistry().stopsCloseAtOnce = true;
    for (const std::shared_ptr<IConnection>& connection : GetConnections())
        connection->CloseIfStopping();
}

bool ConnectionManager::StopsCloseAtOnce() { return GetConnectionRegistry().stopsCloseAtOnce; }

void ConnectionManager::ResetStopsForTesting() { GetConnectionRegistry().stopsCloseAtOnce = false; }

} // namespace rdasiolib
