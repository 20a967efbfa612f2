// The connections that one carrier uses, in order of addition, with one timer for the carrier
// and the byte totals of the connections that have left. The carriers own one each.
#pragma once

#include "ipc/CDeadlineTimer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdasiolib {

class IConnection;

class ConnectionContainer {
public:
    static constexpr std::size_t kFurtherTotals = 5;

    explicit ConnectionContainer(uint64_t ownerId);
    // Cancels the timer; the connections are released, not stopped.
    virtual ~ConnectionContainer();
    ConnectionContainer(const ConnectionContainer&) = delete;
    ConnectionContainer& operator=(const ConnectionContainer&) = delete;

    // Cancels the timer and sets the connection's read size before appending it.
    void AddConnection(const std::shared_ptr<IConnection>& connection, uint32_t readSize);
    // Adds the connection's bytes since their last take to the totals; true when none is left.
    bool RemoveConnection(const std::shared_ptr<IConnection>& connection);
    // Cancels the timer too: on the owner's strand, or once the owner has gone.
    void Clear();
    // Stops each connection outside the lock, in order.
    void StopAllConnections();
    std::vector<std::shared_ptr<IConnection>> GetConnections() const;
    std::shared_ptr<IConnection> GetFirstConnection() const;
    std::size_t GetCount() const;
    bool HasConnections() const;
    void SetReadChunkSize(uint32_t readSize);
    void StartTimer(rdhelper::CDeadlineTimer::Clock::duration duration, rdhelper::CDeadlineTimer::WaitHandler handler);

    uint64_t GetReceivedTotal() const { return m_ReceivedTotal; }
    uint64_t GetSentTotal() const { return m_SentTotal; }
    std::atomic<uint64_t>& FurtherTotal(std::size_t index) { return m_FurtherTotals.at(index); }
    uint64_t GetOwnerId() const { return m_OwnerId; }

protected:
    mutable std::mutex m_Lock;
    std::vector<std::shared_ptr<IConnection>> m_Connections;

private:
    // The timer is used by the owner from its strand only.
    rdhelper::CDeadlineTimer m_Timer;
    std::atomic<uint64_t> m_ReceivedTotal{0};
    std::atomic<uint64_t> m_SentTotal{0};
    std::array<std::atomic<uint64_t>, kFurtherTotals> m_FurtherTotals{};
    const uint64_t m_OwnerId;
};

} // namespace rdasiolib
