#include "transport/ConnectionContainer.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "transport/IConnection.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

ConnectionContainer::ConnectionContainer(uint64_t ownerId)
    : m_Timer(*rdhelper::CIOService::GetIOService()), m_OwnerId(ownerId)
{
}

ConnectionContainer::~ConnectionContainer() { m_Timer.Cancel(); }

void ConnectionContainer::AddConnection(const std::shared_ptr<IConnection>& connection, uint32_t readSize)
{
    m_Timer.Cancel();
    connection->SetReadChunkSize(readSize);
    std::lock_guard held(m_Lock);
    m_Connections.push_back(connection);
}

bool ConnectionContainer::RemoveConnection(const std::shared_ptr<IConnection>& connection)
{
    std::lock_guard held(m_Lock);
    const auto found = std::find(m_Connections.begin(), m_Connections.end(), connection);
    if (found != m_Connections.end()) {
        m_Connections.erase(found);
        const IConnection::TrafficCounters taken = connection->GetAndResetTrafficCounters();
        m_ReceivedTotal += taken.received;
        m_SentTotal += taken.sent;
    } else {
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"ConnectionContainer[%1%]::RemoveConnection(): Connection %2% not found") % m_OwnerId %
                   (connection ? connection->GetConnectionId() : 0));
    }
    return m_Connections.empty();
}

void ConnectionContainer::Clear()
{
    m_Timer.Cancel();
    std::vector<std::shared_ptr<IConnection>> released;
    std::lock_guard held(m_Lock);
    released.swap(m_Connections);
}

void ConnectionContainer::StopAllConnections()
{
    for (const std::shared_ptr<IConnection>& connection : GetConnections())
        connection->Stop();
}

std::vector<std::shared_ptr<IConnection>> ConnectionContainer::GetConnections() const
{
    std::lock_guard held(m_Lock);
    return m_Connections;
}

std::shared_ptr<IConnection> ConnectionContainer::GetFirstConnection() const
{
    std::lock_guard held(m_Lock);
    return m_Connections.empty() ? nullptr : m_Connections.front();
}

std::size_t ConnectionContainer::GetCount() const
{
    std::lock_guard held(m_Lock);
    return m_Connections.size();
}

bool ConnectionContainer::HasConnections() const { return GetCount() > 0; }

void ConnectionContainer::SetReadChunkSize(uint32_t readSize)
{
    std::lock_guard held(m_Lock);
    for (const std::shared_ptr<IConnection>& connection : m_Connections)
        connection->SetReadChunkSize(readSize);
}

void ConnectionContainer::StartTimer(rdhelper::CDeadlineTimer::Clock::duration duration,
                                     rdhelper::CDeadlineTimer::WaitHandler handler)
{
    m_Timer.ExpiresAfter(duration);
    m_Timer.AsyncWait(std::move(handler));
}

} // namespace rdasiolib
