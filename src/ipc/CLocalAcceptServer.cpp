/*
 * Runs a self-renewing accept loop on one TCP listener and hands the connectors it yields to the
 * owner. StartAccept arms one accept into a pending connector; HandleAccept takes that connector
 * out, learns the peer's user, applies the admission limits, starts reading and arms the next
 * accept. The completion handlers hold the shared Impl, so it outlives the server object until
 * they have run. Two locks split the state, acceptLock for the accept cycle and listLock for the
 * list, and they are never held together. Stop sets a flag under acceptLock that is checked before
 * the loop goes on.
 */
#include "ipc/CLocalAcceptServer.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/InterProcessBase.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace rdhelper {

namespace {

static_assert(CLocalAcceptServer::kAuthenticationTimeLimit >
                  std::chrono::seconds(rdinterprocessbase::InterProcessBase::kMaxInitTimeoutSeconds),
              "a process of the product must give up on a handshake before the service does");

// How many connections may wait for their authentication at once; 0 sets no bound, as with the
// transport's own connection limits.
uint32_t MaxUnauthenticatedConnections()
{
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    const int32_t value = settings ? settings->GetInt(rdasiolib::AsioSettings::kMaxConnectionsIPC)
                                   : rdasiolib::AsioSettings::kDefaultMaxConnectionsIPC;
    // A negative setting means no bound, like 0; a plain cast would turn -1 into 4294967295.
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

// Shortages that pass: a flood of connections must not end the listener for good.
bool IsPassingShortage(const boost::system::error_code& error)
{
    const int value = error.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM || value == ECONNABORTED;
}

std::wstring ErrorText(const boost::system::error_code& error)
{
    return Utf8ToWString(std::string(error.category().name()) + ":" + std::to_string(error.value()) + " (" +
                         error.message() + ")");
}

} // namespace

struct CLocalAcceptServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(boost::asio::io_context& ioService, CProcessConnector::EventFunction function, AcceptedCallback callback)
        : service(ioService), acceptor(ioService), retryTimer(ioService), eventFunction(std::move(function)),
          acceptedCallback(std::move(callback))
    {
    }

    void StartAccept();
    void HandleAccept(const boost::system::error_code& error);
    bool AdmitBeforeAuthentication(const std::shared_ptr<CTcpProcessConnector>& accepted);
    void RetryLater();

    boost::asio::io_context& service;
    // Guards the acceptor, the pending connector, the timer and the callback: Stop may come from any thread.
    std::mutex acceptLock;
    boost::asio::ip::tcp::acceptor acceptor;
    // The connector whose socket the outstanding accept fills. A failed accept leaves it here, and
    // the next attempt uses it again.
    std::shared_ptr<CTcpProcessConnector> pending;
    CDeadlineTimer retryTimer;
    bool stopped = false;

    // Separate from acceptLock, so that counting or copying the list does not hold up Stop or a
    // new accept.
    mutable std::mutex listLock;
    std::vector<std::shared_ptr<CTcpProcessConnector>> connections;

    const CProcessConnector::EventFunction eventFunction;
    AcceptedCallback acceptedCallback;
    // Any local process can have connections refused without end.
    LogRepeatLimiter refusals{[] { return std::wstring(L"CAcceptServer"); }};
};

// With acceptLock held.
void CLocalAcceptServer::Impl::StartAccept()
{
    if (!pending)
        pending = CTcpProcessConnector::Create(eventFunction);
    // The handler never runs inside async_accept, so it cannot meet the acceptLock that the caller
    // still holds.
    acceptor.async_accept(pending->GetSocket().socket,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                              self->HandleAccept(error);
                          });
}

void CLocalAcceptServer::Impl::HandleAccept(const boost::system::error_code& error)
{
    // Only a passing shortage leads to another attempt. An abort, which closing the acceptor
    // causes, and other errors return without arming an accept, which ends the loop.
    if (error) {
        if (error == boost::asio::error::operation_aborted) {
            RD_LOG(LogLevel::Info, L"CAcceptServer::HandleAccept: socket closed");
        } else if (IsPassingShortage(error)) {
            RD_LOG(LogLevel::Critical, boost::wformat(L"CAcceptServer::HandleAccept failed, e=%1%; accepting again in "
                                                      L"%2% ms") %
                                           ErrorText(error) % kAcceptRetryDelay.count());
            RetryLater();
        } else {
            RD_LOG(LogLevel::Warning, boost::wformat(L"CAcceptServer::HandleAccept failed, e=%1%") % ErrorText(error));
        }
        return;
    }

    std::shared_ptr<CTcpProcessConnector> accepted;
    AcceptedCallback callback;
    {
        // Moving the connector out makes StartAccept create a fresh one. The callback is copied
        // because Stop may empty the member meanwhile, and it must run without the lock so that it
        // can call Stop or GetPort itself.
        std::lock_guard held(acceptLock);
        accepted = std::move(pending);
        callback = acceptedCallback;
    }
    // Asked while the peer is surely still connected: a peer that has gone has no owner to vouch for.
    // The admission counts the user's own waiting connections.
    accepted->LearnPeerCredentials();
    if (!AdmitBeforeAuthentication(accepted)) {
        // A refusal costs only this connection: without a new accept here the first one refused
        // would end the listener.
        std::lock_guard held(acceptLock);
        if (!stopped)
            StartAccept();
        return;
    }
    accepted->DisableNagle();
    // The limit must be in place before StartReading, or the first frames could be read without
    // the small-frame bound. The callback also comes before reading, so the owner knows the
    // connector before its first data event; GetConnections does not return it yet at that point.
    accepted->LimitUntilAuthenticated(kAuthenticationTimeLimit);
    if (callback)
        callback(accepted);
    accepted->StartReading();
    {
        std::lock_guard held(listLock);
        connections.push_back(accepted);
    }
    boost::system::error_code ignored;
    // If the peer has already gone this yields an empty endpoint rather than throwing, and the log
    // line shows port 0.
    const auto peer = accepted->GetSocket().socket.remote_endpoint(ignored);
    RD_LOG(LogLevel::Info, boost::wformat(L"CAcceptServer::HandleAccept: new connection from %1%:%2%") %
                               Utf8ToWString(peer.address().to_string()) % peer.port());

    std::lock_guard held(acceptLock);
    if (!stopped)
        StartAccept();
}

// Closes the new connection at once when as many others as allowed have not authenticated yet, or
// as many of its user's. A peer without a known user is the owner's to refuse.
bool CLocalAcceptServer::Impl::AdmitBeforeAuthentication(const std::shared_ptr<CTcpProcessConnector>& accepted)
{
    const uint32_t bound = MaxUnauthenticatedConnections();
    if (bound == 0)
        return true;
    const std::optional<uint32_t> user = accepted->GetVerifiedUserID();
    std::size_t waiting = 0;
    std::size_t waitingOfUser = 0;
    {
        std::lock_guard held(listLock);
        for (const auto& connector : connections) {
            // A connection whose authentication failed also counts as waiting, until it
            // authenticates or RemoveConnection takes it out.
            if (connector->GetIPCAuthStatus() == CProcessConnector::IPCAuthAuthenticated)
                continue;
            ++waiting;
            // Without the test of `user`, two unknown users would compare equal and share one
            // quota; so an unknown peer is held to the overall bound alone.
            waitingOfUser += user && connector->GetVerifiedUserID() == user;
        }
    }
    // The new connection is not in the list yet, so the counts are of the others: with a bound of
    // 3, two waiting admit it and three refuse it. Likewise a user's eighth is admitted and the
    // ninth refused.
    if (waiting < bound && waitingOfUser < kMaxUnauthenticatedPerUser)
        return true;
    boost::system::error_code ignored;
    auto& socket = accepted->GetSocket().socket;
    // Read before the close, since a closed socket has no remote endpoint. The owner hears nothing
    // of a refused connection: neither the callback nor the event function is called for it.
    const auto peer = socket.remote_endpoint(ignored);
    RD_LOG_LIMITED(refusals, L"connection beyond MaxConnectionsIPC", LogLevel::Critical,
                   boost::wformat(L"CAcceptServer::HandleAccept: %1% connections have not authenticated yet, %2% of "
                                  L"them of the peer's user, as many as allowed; closing the one from %3%:%4%") %
                       waiting % waitingOfUser % Utf8ToWString(peer.address().to_string()) % peer.port());
    socket.close(ignored);
    return false;
}

void CLocalAcceptServer::Impl::RetryLater()
{
    // Takes acceptLock itself, so callers must not hold it; the mutex is not recursive.
    std::lock_guard held(acceptLock);
    if (stopped)
        return;
    retryTimer.ExpiresAfter(std::chrono::duration_cast<CDeadlineTimer::Clock::duration>(kAcceptRetryDelay));
    retryTimer.AsyncWait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error)
            return;
        std::lock_guard held(self->acceptLock);
        // Stop may get the lock after the timer has expired but before this handler runs, when
        // cancelling comes too late; the flag catches that case.
        if (!self->stopped)
            self->StartAccept();
    });
}

CLocalAcceptServer::CLocalAcceptServer(uint16_t port, CProcessConnector::EventFunction eventFunction,
                                       const std::array<uint8_t, 4>& address, AcceptedCallback acceptedCallback)
{
    if (!eventFunction) {
        RD_LOG(LogLevel::Critical, L"AcceptServer: event function empty");
        std::abort();
    }
    m_impl = std::make_shared<Impl>(*CIOService::GetIOService(), std::move(eventFunction), std::move(acceptedCallback));
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4(address), port);
    boost::system::error_code error;
    // Held to the end, as the first accept may complete on a worker before the constructor
    // returns. If a step throws, the guard unlocks before m_impl is released, and the acceptor
    // closes with it.
    std::lock_guard held(m_impl->acceptLock);
    m_impl->pending = CTcpProcessConnector::Create(m_impl->eventFunction);
    // No address-reuse option: a second service on the same port must fail to bind.
    m_impl->acceptor.open(endpoint.protocol(), error);
    if (error)
        throw boost::system::system_error(error, "open");
    m_impl->acceptor.bind(endpoint, error);
    if (error)
        throw boost::system::system_error(error, "bind");
    m_impl->acceptor.listen(kListenBacklog, error);
    if (error)
        throw boost::system::system_error(error, "listen");
    m_impl->StartAccept();
}

CLocalAcceptServer::~CLocalAcceptServer()
{
    // Handlers still to run may keep Impl alive after this, so the list is emptied explicitly.
    // That drops only the server's references: a connector with a read outstanding holds itself.
    Stop();
    std::lock_guard held(m_impl->listLock);
    m_impl->connections.clear();
}

void CLocalAcceptServer::Stop()
{
    // Declared before the guard and so destroyed after the unlock: what the callback captured may
    // call back into the server as it goes.
    AcceptedCallback released;
    std::lock_guard held(m_impl->acceptLock);
    m_impl->stopped = true;
    boost::system::error_code ignored;
    // Completes the outstanding accept with operation_aborted, which HandleAccept takes as the
    // end.
    m_impl->acceptor.close(ignored);
    m_impl->retryTimer.Cancel();
    released.swap(m_impl->acceptedCallback);
}

void CLocalAcceptServer::RemoveConnection(const std::shared_ptr<CProcessConnector>& connector)
{
    std::lock_guard held(m_impl->listLock);
    auto& list = m_impl->connections;
    // Matches by object address; a connector not in the list is ignored. Removal does not close
    // the connection.
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.get() == connector.get(); });
    if (found != list.end())
        list.erase(found);
}

std::vector<std::shared_ptr<CTcpProcessConnector>> CLocalAcceptServer::GetConnections() const
{
    std::lock_guard held(m_impl->listLock);
    // A copy, so callers can walk it without the lock; its pointers keep connectors alive even
    // after their removal.
    return m_impl->connections;
}

uint16_t CLocalAcceptServer::GetPort() const
{
    std::lock_guard held(m_impl->acceptLock);
    boost::system::error_code ignored;
    // Gives the port the system picked when 0 was asked for, and 0 once the acceptor is closed.
    return m_impl->acceptor.local_endpoint(ignored).port();
}

} // namespace rdhelper
