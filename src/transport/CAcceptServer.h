// Listens on one TCP address and port and accepts each incoming connection into a connection
// object of the port's protocol, made beforehand by the connection factory. Guards the process
// against connect floods: a limit of connects per remote IPv4 address within a time window, and
// a limit of open connections per port (a non-HTTP port over it closes its listener for 1 s).
// The limits follow the transport settings while the server runs. Every server is entered in a
// process-wide registry so that shut-down can stop all of them.
#pragma once

#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"
#include "transport/ConnectionTables.h"
#include "transport/RemoteSession.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class RecurringTimer;
}

namespace rdasiolib {

class IConnection;

class CAcceptServer : public std::enable_shared_from_this<CAcceptServer> {
public:
    static constexpr int kListenBacklog = 128;
    static constexpr std::chrono::seconds kOverloadPause{1};
    static constexpr std::chrono::seconds kCleanupInterval{5};
    // After running out of descriptors or memory an accept is tried again this much later.
    static constexpr std::chrono::seconds kAcceptRetryDelay{1};

    // A running server for a port of the port table (80, 443, 843, 5937, 5938); throws
    // rdhelper::CException when it cannot be started.
    static std::shared_ptr<CAcceptServer> CreateAcceptServer(const std::string& listenIP, uint16_t port,
                                                             const RemoteSessionHandlerFactories& factories);
    // The same on any port, served as the table's port servedAs (its protocol, limits and counts).
    static std::shared_ptr<CAcceptServer> CreateAcceptServer(const std::string& listenIP, uint16_t port,
                                                             const RemoteSessionHandlerFactories& factories,
                                                             uint16_t servedAs);
    // Stops the server and removes it from the registry.
    static void StopAcceptServer(const std::shared_ptr<CAcceptServer>& server);
    // Stops every registered server; they stay registered.
    static void StopAllAcceptServers();
    static void RemoveAllAcceptServers();
    static std::vector<std::shared_ptr<CAcceptServer>> GetAcceptServers();

    ~CAcceptServer();
    CAcceptServer(const CAcceptServer&) = delete;
    CAcceptServer& operator=(const CAcceptServer&) = delete;

    uint16_t GetPort() const { return m_Port; }
    const std::string& GetListenIP() const { return m_ListenIP; }
    ConnectionTables::ConnectionProtocol GetProtocol() const { return m_Protocol; }
    uint32_t GetMaxConnections() const { return m_MaxConnections; }
    uint32_t GetConnectLimit() const { return m_ConnectLimit; }
    uint32_t GetTimeInterval() const { return m_TimeInterval; }
    bool GetDisableNagle() const { return m_DisableNagle; }
    std::size_t GetConnectHistorySize() const;

private:
    struct Asio;
    struct History;

    CAcceptServer(const std::string& listenIP, uint16_t port, ConnectionTables::ConnectionProtocol protocol,
                  ConnectionTables::PortIndex portIndex, const RemoteSessionHandlerFactories& factories);

    void SubscribeSettings();
    void OnMaxConnectionsChanged(const std::wstring& key, int32_t value);
    void OnDisableNagleChanged(const std::wstring& key, bool value);
    void OnDoSPreventionTimeIntervalChanged(const std::wstring& key, int32_t value);
    void OnDoSPreventionConnectLimitChanged(const std::wstring& key, int32_t value);
    void OpenAcceptor();
    void StartAccept();
    void HandleAccept(const boost::system::error_code& error);
    bool CheckOverloadAcceptConnection();
    void PauseListening();
    void HandleReopenTimer(const boost::system::error_code& error);
    void RetryAcceptLater();
    void CleanupConnectHistory();
    void Stop();
    std::wstring Name() const;

    const uint16_t m_Port;
    const std::string m_ListenIP;
    const ConnectionTables::ConnectionProtocol m_Protocol;
    const ConnectionTables::PortIndex m_PortIndex;
    std::unique_ptr<Asio> m_Asio;
    std::shared_ptr<IConnection> m_PendingConnection;
    rdhelper::CStrand m_Strand;
    rdhelper::CDeadlineTimer m_ReopenTimer;
    std::unique_ptr<History> m_ConnectHistory;
    mutable std::mutex m_HistoryLock;
    std::shared_ptr<rdhelper::RecurringTimer> m_CleanupTimer;
    // Written by the settings handlers on whatever thread changes a setting; read on the strand.
    std::atomic<uint32_t> m_MaxConnections{0};
    std::atomic<bool> m_DisableNagle{false};
    std::atomic<uint32_t> m_TimeInterval{0};
    std::atomic<uint32_t> m_ConnectLimit{0};
    std::function<uint32_t()> m_OpenConnectionCounter;
    const RemoteSessionHandlerFactories m_Factories;
    std::atomic<bool> m_Stopped{false};
    std::vector<boost::signals2::scoped_connection> m_SettingsConnections;
};

} // namespace rdasiolib
