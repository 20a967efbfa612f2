#include "transport/CAcceptServer.h"

#include "core/CException.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrandImpl.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/MonotonicClock.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CTcpConnectionBase.h"
#include "transport/Carrier.h"
#include "transport/ConnectionManager.h"
#include "transport/RemoteSessionManager.h"
#include "transport/IConnection.h"
#include "transport/TransportSettings.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <cerrno>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using tcp = boost::asio::ip::tcp;

namespace {

struct PortEntry {
    uint16_t port;
    ConnectionTables::ConnectionProtocol protocol;
    ConnectionTables::PortIndex index;
    const wchar_t* totalLimitKey;
    const wchar_t* connectLimitKey;
};

constexpr PortEntry kPorts[] = {
    {80, ConnectionTables::Http, ConnectionTables::PortIndex80, AsioSettings::kMaxConnectionsHttp,
     AsioSettings::kDoSPreventionConnectLimitHttp},
    {443, ConnectionTables::Port443, ConnectionTables::PortIndex443, AsioSettings::kMaxConnections443,
     AsioSettings::kDoSPreventionConnectLimit},
    {843, ConnectionTables::FlashPolicy, ConnectionTables::PortIndex843, AsioSettings::kMaxConnectionsFlash,
     AsioSettings::kDoSPreventionConnectLimit},
    {5937, ConnectionTables::RouterMaster, ConnectionTables::PortIndex5937, AsioSettings::kMaxConnectionsRouterMaster,
     AsioSettings::kDoSPreventionConnectLimit},
    {5938, ConnectionTables::Tcp, ConnectionTables::PortIndex5938, AsioSettings::kMaxConnectionsTcp,
     AsioSettings::kDoSPreventionConnectLimit},
};

const PortEntry* FindPort(uint16_t port)
{
    for (const PortEntry& entry : kPorts)
        if (entry.port == port)
            return &entry;
    return nullptr;
}

const PortEntry& EntryOf(ConnectionTables::PortIndex index)
{
    for (const PortEntry& entry : kPorts)
        if (entry.index == index)
            return entry;
    return kPorts[0];
}

// Shortages that pass: a flood must not end the listener for good.
bool IsPassingShortage(const boost::system::error_code& error)
{
    if (error.category() != boost::system::system_category())
        return false;
    const int value = error.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM || value == ECONNABORTED;
}

uint32_t Unsigned(int32_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<CAcceptServer>> servers;
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

struct CAcceptServer::Asio {
    explicit Asio(boost::asio::io_context& service) : acceptor(service) {}
    tcp::acceptor acceptor;
    tcp::endpoint peer;
};

struct ConnectHistoryEntry {
    uint32_t address;
    uint64_t expiry;
    uint32_t count;
};

struct CAcceptServer::History {
    struct ByAddress {};
    struct ByExpiry {};
    boost::multi_index_container<
        ConnectHistoryEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<boost::multi_index::tag<ByAddress>,
                                               boost::multi_index::member<ConnectHistoryEntry, uint32_t,
                                                                          &ConnectHistoryEntry::address>>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByExpiry>,
                                                   boost::multi_index::member<ConnectHistoryEntry, uint64_t,
                                                                              &ConnectHistoryEntry::expiry>>>>
        entries;
};

CAcceptServer::CAcceptServer(const std::string& listenIP, uint16_t port, ConnectionTables::ConnectionProtocol protocol,
                             ConnectionTables::PortIndex portIndex, const RemoteSessionHandlerFactories& factories)
    : m_Port(port), m_ListenIP(listenIP), m_Protocol(protocol), m_PortIndex(portIndex),
      m_Asio(std::make_unique<Asio>(*rdhelper::CIOService::GetIOService())),
      m_Strand(*rdhelper::CIOService::GetIOService()), m_ReopenTimer(*rdhelper::CIOService::GetIOService()),
      m_ConnectHistory(std::make_unique<History>()), m_Factories(factories)
{
}

CAcceptServer::~CAcceptServer()
{
    if (m_CleanupTimer)
        m_CleanupTimer->Stop();
    boost::system::error_code ignored;
    m_Asio->acceptor.close(ignored);
}

std::shared_ptr<CAcceptServer> CAcceptServer::CreateAcceptServer(const std::string& listenIP, uint16_t port,
                                                                 const RemoteSessionHandlerFactories& factories)
{
    return CreateAcceptServer(listenIP, port, factories, port);
}

std::shared_ptr<CAcceptServer> CAcceptServer::CreateAcceptServer(const std::string& listenIP, uint16_t port,
                                                                 const RemoteSessionHandlerFactories& factories,
                                                                 uint16_t servedAs)
{
    if (listenIP.empty()) {
        RD_LOG(Critical, L"ListenIP not specified");
        throw rdhelper::CException("ListenIP not specified");
    }
    if (servedAs == GetDefaultPort(ConnectionTables::RouterMasterSsl))
        throw rdhelper::CException("SSL deactivated");
    const PortEntry* entry = FindPort(servedAs);
    if (!entry) {
        RD_LOG(Critical, boost::wformat(L"CAcceptServer::CreateAcceptServer(): No protocol for port %1%") % servedAs);
        throw rdhelper::CException("No protocol for port " + std::to_string(servedAs));
    }
    std::shared_ptr<CAcceptServer> server(
        new CAcceptServer(listenIP, port, entry->protocol, entry->index, factories));
    try {
        server->SubscribeSettings();
        server->m_OpenConnectionCounter = [index = entry->index] { return ConnectionManager::GetPortCount(index); };
        {
            Registry& registry = GetRegistry();
            std::lock_guard held(registry.lock);
            registry.servers.push_back(server);
        }
        server->OpenAcceptor();
        server->m_CleanupTimer = rdhelper::RecurringTimer::Create(
            [server] { server->m_Strand.Dispatch([server] { server->CleanupConnectHistory(); }); },
            std::chrono::duration_cast<std::chrono::microseconds>(kCleanupInterval), true);
    } catch (const boost::system::system_error& e) {
        RD_LOG(Critical, boost::wformat(L"CAcceptServer::CreateAcceptServer(). Caught boost::system::system_error "
                                        L"exception: %1%") %
                             rdhelper::Utf8ToWString(e.what()));
        throw rdhelper::CException(std::string("Accept server could not be started: ") + e.what());
    }
    return server;
}

void CAcceptServer::SubscribeSettings()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    if (!settings)
        return;
    const PortEntry& entry = EntryOf(m_PortIndex);
    std::weak_ptr<CAcceptServer> weak = weak_from_this();
    m_SettingsConnections.emplace_back(settings->ConnectChanged(
        entry.totalLimitKey, [weak](const std::wstring& key, int32_t value) {
            if (const auto server = weak.lock())
                server->OnMaxConnectionsChanged(key, value);
        }));
    m_MaxConnections = Unsigned(settings->GetInt(entry.totalLimitKey));
    m_SettingsConnections.emplace_back(settings->ConnectChanged(
        AsioSettings::kDisableNagle, [weak](const std::wstring& key, bool value) {
            if (const auto server = weak.lock())
                server->OnDisableNagleChanged(key, value);
        }));
    m_DisableNagle = settings->GetBool(AsioSettings::kDisableNagle);
    m_SettingsConnections.emplace_back(settings->ConnectChanged(
        AsioSettings::kDoSPreventionTimeInterval, [weak](const std::wstring& key, int32_t value) {
            if (const auto server = weak.lock())
                server->OnDoSPreventionTimeIntervalChanged(key, value);
        }));
    m_TimeInterval = Unsigned(settings->GetInt(AsioSettings::kDoSPreventionTimeInterval));
    m_SettingsConnections.emplace_back(settings->ConnectChanged(
        entry.connectLimitKey, [weak](const std::wstring& key, int32_t value) {
            if (const auto server = weak.lock())
                server->OnDoSPreventionConnectLimitChanged(key, value);
        }));
    m_ConnectLimit = Unsigned(settings->GetInt(entry.connectLimitKey));
}

// The change signals carry the value before the change: each handler reads the key again.
void CAcceptServer::OnMaxConnectionsChanged(const std::wstring& key, int32_t)
{
    if (const std::shared_ptr<AsioSettings> settings = GetTransportSettings())
        m_MaxConnections = Unsigned(settings->GetInt(key));
}

void CAcceptServer::OnDisableNagleChanged(const std::wstring& key, bool)
{
    if (const std::shared_ptr<AsioSettings> settings = GetTransportSettings())
        m_DisableNagle = settings->GetBool(key);
}

void CAcceptServer::OnDoSPreventionTimeIntervalChanged(const std::wstring& key, int32_t)
{
    if (const std::shared_ptr<AsioSettings> settings = GetTransportSettings())
        m_TimeInterval = Unsigned(settings->GetInt(key));
}

void CAcceptServer::OnDoSPreventionConnectLimitChanged(const std::wstring& key, int32_t)
{
    if (const std::shared_ptr<AsioSettings> settings = GetTransportSettings())
        m_ConnectLimit = Unsigned(settings->GetInt(key));
}

void CAcceptServer::OpenAcceptor()
{
    boost::system::error_code error;
    tcp::resolver resolver(*rdhelper::CIOService::GetIOService());
    const auto results = resolver.resolve(m_ListenIP, std::to_string(m_Port), tcp::resolver::address_configured, error);
    if (error || results.empty())
        throw boost::system::system_error(error ? error : boost::asio::error::host_not_found, "resolve");
    const tcp::endpoint endpoint = results.begin()->endpoint();
    tcp::acceptor& acceptor = m_Asio->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (error)
        throw boost::system::system_error(error, "open");
    // Without it the listener could not be opened again after an overload pause while the
    // connections it accepted still hold the port; a second listener on the port still fails.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind(endpoint, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw boost::system::system_error(error, "bind");
    }
    acceptor.listen(kListenBacklog, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw boost::system::system_error(error, "listen");
    }
    StartAccept();
}

void CAcceptServer::StartAccept()
{
    if (m_Stopped)
        return;
    // A pending connection that no peer was accepted into (after a passing shortage) is used again.
    if (!m_PendingConnection)
        m_PendingConnection = IConnection::CreateConnection(m_Protocol, m_Factories);
    auto pending = std::dynamic_pointer_cast<CTcpConnectionBase>(m_PendingConnection);
    if (!pending) {
        RD_LOG(Critical, Name() + L"::StartAccept(): No connection for protocol " + IConnection::GetProtocolName(m_Protocol));
        return;
    }
    auto self = shared_from_this();
    m_Asio->acceptor.async_accept(pending->GetSocket().socket, m_Asio->peer,
                                  boost::asio::bind_executor(m_Strand.GetImpl().strand,
                                                             [self](const boost::system::error_code& error) {
                                                                 self->HandleAccept(error);
                                                             }));
}

void CAcceptServer::HandleAccept(const boost::system::error_code& error)
{
    if (error) {
        if (error == boost::asio::error::operation_aborted) {
            RD_LOG(Info, Name() + L"::HandleAccept(): Accept canceled");
        } else if (IsPassingShortage(error) && !m_Stopped) {
            RD_LOG(Critical, Name() + L"::HandleAccept(): Accept failed with Error: " +
                                 rdhelper::Utf8ToWString(error.message()) + L"; accepting again in 1 s");
            RetryAcceptLater();
        } else {
            RD_LOG(Critical,
                   Name() + L"::HandleAccept(): Accept failed with Error: " + rdhelper::Utf8ToWString(error.message()));
        }
        return;
    }
    // An accept that completes after the stop finds its pending connection closed by the stop.
    if (m_Stopped || !m_PendingConnection)
        return;
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_IncomingConnects, 1);
    if (!CheckOverloadAcceptConnection())
        return;
    const std::shared_ptr<IConnection> accepted = std::move(m_PendingConnection);
    m_PendingConnection = nullptr;
    if (m_DisableNagle) {
        boost::system::error_code optionError;
        std::static_pointer_cast<CTcpConnectionBase>(accepted)->GetSocket().socket.set_option(tcp::no_delay(true),
                                                                                              optionError);
        if (optionError)
            RD_LOG(Critical, boost::wformat(L"CAcceptServer::HandleAccept(): set_option error: %1%:%2%") %
                                 rdhelper::Utf8ToWString(optionError.category().name()) % optionError.value());
    }
    accepted->HandleAccept();
    StartAccept();
}

bool CAcceptServer::CheckOverloadAcceptConnection()
{
    const tcp::endpoint& peer = m_Asio->peer;
    const uint32_t address = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
    const uint32_t window = m_TimeInterval;
    uint32_t count = 0;
    {
        std::lock_guard held(m_HistoryLock);
        auto& byAddress = m_ConnectHistory->entries.get<History::ByAddress>();
        const uint64_t expiry = rdplatform::MonotonicClock::NowMilliseconds() + uint64_t(window) * 1000;
        auto found = byAddress.insert(ConnectHistoryEntry{address, expiry, 0}).first;
        if (byAddress.modify(found, [](ConnectHistoryEntry& entry) { ++entry.count; })) {
            count = found->count;
        } else {
            RD_LOG(Error, L"CAcceptServer::CheckOverloadAcceptConnection(): modify() failed");
        }
    }

    // A connect limit of 0 sets no per-address limit.
    const uint32_t connectLimit = m_ConnectLimit;
    if (connectLimit == 0 || count < connectLimit) {
        const uint32_t totalLimit = m_MaxConnections;
        if (totalLimit == 0 || m_OpenConnectionCounter() < totalLimit)
            return true;
        RD_LOG(Critical, L"CAcceptServer::HandleAccept(): Too many open connections, " +
                             IConnection::GetProtocolName(m_Protocol));
        if (m_Protocol != ConnectionTables::Http) {
            PauseListening();
            return false;
        }
        if (RemoteSessionManager::HasSessionFrom(address, Carrier::Type_Http)) {
            RD_LOG(Info, boost::wformat(L"CAcceptServer::HandleAccept(): Accepted new Http-Connection during overload "
                                        L"from %1% because session is already running.") %
                             rdhelper::IPv4ToString(address));
            return true;
        }
    } else if (count % connectLimit == 0) {
        RD_LOG(Critical, boost::wformat(L"CAcceptServer::CheckOverloadAcceptConnection(): Reject connection to %1% "
                                        L"because the ip made %2% connects in last %3% seconds (port=%4%).") %
                             rdhelper::IPv4ToString(address) % count % window % m_Port);
    }
    if (const std::shared_ptr<IConnection> refused = std::move(m_PendingConnection))
        refused->Close(false);
    m_PendingConnection = nullptr;
    StartAccept();
    return false;
}

void CAcceptServer::PauseListening()
{
    if (const std::shared_ptr<IConnection> refused = std::move(m_PendingConnection))
        refused->Close(false);
    m_PendingConnection = nullptr;
    RD_LOG(Critical, boost::wformat(L"Closing accept-socket for port %1% ") % m_Port);
    boost::system::error_code error;
    m_Asio->acceptor.close(error);
    RD_LOG(Critical, boost::wformat(L"Accept-socket closed for %1% port (Error: %2%)") % m_Port % error.value());
    m_ReopenTimer.ExpiresAfter(kOverloadPause);
    auto self = shared_from_this();
    m_ReopenTimer.AsyncWait([self](const boost::system::error_code& timerError) {
        self->m_Strand.Dispatch([self, timerError] { self->HandleReopenTimer(timerError); });
    });
}

void CAcceptServer::HandleReopenTimer(const boost::system::error_code& error)
{
    if (error || m_Stopped)
        return;
    // Runs on the I/O worker: nothing may escape, and a listener that cannot open stays closed.
    try {
        OpenAcceptor();
    } catch (const std::exception& e) {
        RD_LOG(Critical, Name() + L"::HandleReopenTimer(): Reopening failed: " + rdhelper::Utf8ToWString(e.what()));
    }
}

void CAcceptServer::RetryAcceptLater()
{
    m_ReopenTimer.ExpiresAfter(kAcceptRetryDelay);
    auto self = shared_from_this();
    m_ReopenTimer.AsyncWait([self](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, error] {
            if (!error)
                self->StartAccept();
        });
    });
}

void CAcceptServer::CleanupConnectHistory()
{
    std::lock_guard held(m_HistoryLock);
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    auto& byExpiry = m_ConnectHistory->entries.get<History::ByExpiry>();
    byExpiry.erase(byExpiry.begin(), byExpiry.upper_bound(now));
}

std::size_t CAcceptServer::GetConnectHistorySize() const
{
    std::lock_guard held(m_HistoryLock);
    return m_ConnectHistory->entries.size();
}

void CAcceptServer::Stop()
{
    m_Stopped = true;
    if (m_CleanupTimer)
        m_CleanupTimer->Stop();
    // The listener and the pending connection belong to the strand.
    m_Strand.Dispatch([self = shared_from_this()] {
        self->m_ReopenTimer.Cancel();
        boost::system::error_code ignored;
        self->m_Asio->acceptor.close(ignored);
        // Left open it would stay registered and count against the port's limit for good.
        if (const std::shared_ptr<IConnection> pending = std::move(self->m_PendingConnection))
            pending->Close(false);
        self->m_PendingConnection = nullptr;
    });
}

std::wstring CAcceptServer::Name() const
{
    return L"CAcceptServer[" + rdhelper::Utf8ToWString(m_ListenIP) + L":" + std::to_wstring(m_Port) + L"]";
}

void CAcceptServer::StopAcceptServer(const std::shared_ptr<CAcceptServer>& server)
{
    if (!server)
        return;
    server->Stop();
    Registry& registry = GetRegistry();
    std::lock_guard held(registry.lock);
    std::erase(registry.servers, server);
}

void CAcceptServer::StopAllAcceptServers()
{
    Registry& registry = GetRegistry();
    std::lock_guard held(registry.lock);
    for (const std::shared_ptr<CAcceptServer>& server : registry.servers)
        server->Stop();
}

void CAcceptServer::RemoveAllAcceptServers()
{
    std::vector<std::shared_ptr<CAcceptServer>> released;
    Registry& registry = GetRegistry();
    std::lock_guard held(registry.lock);
    released.swap(registry.servers);
}

std::vector<std::shared_ptr<CAcceptServer>> CAcceptServer::GetAcceptServers()
{
    Registry& registry = GetRegistry();
    std::lock_guard held(registry.lock);
    return registry.servers;
}

} // namespace rdasiolib
