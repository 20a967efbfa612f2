#include "transport/KeepAliveSessionOutgoing.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/OnlineStatus.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
using State = KeepAliveSessionState;

KeepAliveSessionOutgoing::KeepAliveSessionOutgoing(std::wstring serverAddress, uint16_t serverPort)
    : m_ReconnectTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_ServerAddress(std::move(serverAddress)),
      m_ServerPort(serverPort)
{
}

KeepAliveSessionOutgoing::~KeepAliveSessionOutgoing() = default;

void KeepAliveSessionOutgoing::SetServer(std::wstring address, uint16_t port)
{
    m_ServerAddress = std::move(address);
    m_ServerPort = port;
}

void KeepAliveSessionOutgoing::Start()
{
    SetState(State::Connecting);
    BeginConnect();
}

void KeepAliveSessionOutgoing::Stop()
{
    SetState(State::Stopped);
    m_ReconnectTimer->Cancel();
}

void KeepAliveSessionOutgoing::BeginConnect() { Connect(); }

KeepAliveSessionOutgoing::SessionHandler KeepAliveSessionOutgoing::OnStrand(
    void (KeepAliveSessionOutgoing::*handler)(const std::shared_ptr<RemoteSession>&))
{
    auto self = std::static_pointer_cast<KeepAliveSessionOutgoing>(shared_from_this());
    // Posted, never run inside the caller: a session reporting at once still finds itself bound.
    return [self, handler](const std::shared_ptr<RemoteSession>& session) {
        self->GetStrand().Post([self, handler, session] { ((*self).*handler)(session); });
    };
}

void KeepAliveSessionOutgoing::Connect()
{
    const std::string address = rdhelper::WStringToUtf8(m_ServerAddress);
    const std::shared_ptr<RemoteSession> session = CreateKeepAliveConnection(
        address, m_ServerPort, OnStrand(&KeepAliveSessionOutgoing::ConnectSuccessHandler),
        OnStrand(&KeepAliveSessionOutgoing::ConnectEndedHandler),
        OnStrand(&KeepAliveSessionOutgoing::ConnectFailureHandler), OnStrand(&KeepAliveSessionOutgoing::ReconnectHandler),
        OnStrand(&KeepAliveSessionOutgoing::KeepAliveChannelInitialized));
    if (session) {
        SetRemoteSession(session);
        return;
    }
    // No handler will ever follow: without a new attempt the state would stay Connecting for good.
    RD_LOG(Critical, boost::wformat(L"KeepAliveSessionOutgoing[%1%]::Connect(): No KeepAliveConnection to %1% created") %
                         m_ServerAddress);
    ScheduleReconnect(false);
}

bool KeepAliveSessionOutgoing::IsBoundSession(const wchar_t* handler, const std::shared_ptr<RemoteSession>& session) const
{
    const uint64_t id = session ? session->GetInstanceID() : 0;
    if (session && id == GetBoundRemoteSessionID())
        return true;
    RD_LOG(Warning, boost::wformat(L"KeepAliveSessionOutgoing[%1%]::%2%(): RemoteSession %3% does not match expected "
                                   L"RemoteSession %4%") %
                        m_ServerAddress % handler % id % GetBoundRemoteSessionID());
    return false;
}

void KeepAliveSessionOutgoing::LogState(const wchar_t* handler) const
{
    RD_LOG(Warning, boost::wformat(L"KeepAliveSessionOutgoing[%1%]::%2%(): State is %3%") % m_ServerAddress % handler %
                        static_cast<uint32_t>(GetState()));
}

void KeepAliveSessionOutgoing::ConnectSuccessHandler(const std::shared_ptr<RemoteSession>& session)
{
    constexpr const wchar_t* name = L"ConnectSuccessHandler";
    if (!IsBoundSession(name, session))
        return;
    if (GetState() != State::Connecting) {
        LogState(name);
        return;
    }
    RD_LOG(Info, boost::wformat(L"KeepAliveSessionOutgoing::ConnectSuccessHandler(): KeepAliveConnect to %1% "
                                L"successful") %
                     m_ServerAddress);
    SetState(State::Connected);
}

void KeepAliveSessionOutgoing::KeepAliveChannelInitialized(const std::shared_ptr<RemoteSession>& session)
{
    constexpr const wchar_t* name = L"KeepAliveChannelInitialized";
    if (!IsBoundSession(name, session))
        return;
    RD_LOG(Info, boost::wformat(L"KeepAliveSessionOutgoing::KeepAliveChannelInitialized(): KeepAliveConnection to %1% "
                                L"initialized") %
                     m_ServerAddress);
    if (GetState() != State::Connected) {
        LogState(name);
        return;
    }
    SetState(State::Initialized);
    m_ClientID = session->GetClientID();
    KeepAliveSession::KeepAliveChannelInitialized(session);
    OnChannelInitialized();
    SendCompleteQueue();
}

void KeepAliveSessionOutgoing::SendCompleteQueue()
{
    if (GetState() != State::Initialized) {
        LogState(L"SendCompleteQueue");
        return;
    }
    SetState(State::Running);
    KeepAliveSession::SendCompleteQueue();
    HandleKeepAliveInitialized();
    ReportOnlineStatus(true, L"router " + RouterText());
}

void KeepAliveSessionOutgoing::ConnectEndedHandler(const std::shared_ptr<RemoteSession>& session)
{
    constexpr const wchar_t* name = L"ConnectEndedHandler";
    if (!IsBoundSession(name, session))
        return;
    const State state = GetState();
    if (state != State::Connected && state != State::Initialized && state != State::Running && state != State::Stopped) {
        LogState(name);
        return;
    }
    if (state != State::Stopped)
        ReportOnlineStatus(false, L"connection to router " + RouterText() + L" lost, reconnecting");
    HandleKeepAliveEnded();
    ResetRemoteSession();
    RD_LOG(Warning, boost::wformat(L"KeepAliveSessionOutgoing::ConnectEndedHandler(): KeepAliveConnection with %1% "
                                   L"ended") %
                        m_ServerAddress);
    ScheduleReconnect(false);
}

void KeepAliveSessionOutgoing::ConnectFailureHandler(const std::shared_ptr<RemoteSession>& session)
{
    constexpr const wchar_t* name = L"ConnectFailureHandler";
    if (!IsBoundSession(name, session))
        return;
    const State state = GetState();
    if (state != State::Connecting && state != State::Stopped) {
        LogState(name);
        return;
    }
    ResetRemoteSession();
    if (state != State::Stopped)
        ReportOnlineStatus(false, L"router " + RouterText() + L" unreachable, retrying");
    HandleConnectFailure();
    RD_LOG(Critical, boost::wformat(L"KeepAliveSessionOutgoing::ConnectFailureHandler(): KeepAliveConnect to %1% "
                                    L"failed") %
                         m_ServerAddress);
    ScheduleReconnect(false);
}

void KeepAliveSessionOutgoing::ReconnectHandler(const std::shared_ptr<RemoteSession>& session)
{
    constexpr const wchar_t* name = L"ReconnectHandler";
    if (!IsBoundSession(name, session))
        return;
    if (GetState() != State::Running) {
        LogState(name);
        return;
    }
    // The ended handler follows and schedules the reconnection.
    session->Disconnect(0);
    OnRouterPingTimeout(session);
}

std::wstring KeepAliveSessionOutgoing::RouterText() const
{
    return m_ServerAddress + L":" + std::to_wstring(m_ServerPort);
}

void KeepAliveSessionOutgoing::ScheduleReconnect(bool longWait)
{
    ScheduleReconnect(longWait ? kLongReconnectWait : kReconnectWait);
}

void KeepAliveSessionOutgoing::ScheduleReconnect(std::chrono::milliseconds wait)
{
    const State state = GetState();
    if (state == State::Idle || state == State::WaitingForReconnect || state == State::Stopped)
        return;
    SetState(State::WaitingForReconnect);
    m_ReconnectTimer->ExpiresAfter(wait);
    // A completion already queued when the wait was replaced would carry no error: the generation
    // tells it apart.
    const uint64_t generation = ++m_ReconnectGeneration;
    auto self = std::static_pointer_cast<KeepAliveSessionOutgoing>(shared_from_this());
    m_ReconnectTimer->AsyncWait([self, generation](const boost::system::error_code& error) {
        self->GetStrand().Post([self, generation, error] {
            if (generation == self->m_ReconnectGeneration)
                self->HandleReconnectTimer(error);
        });
    });
}

void KeepAliveSessionOutgoing::HandleReconnectTimer(const boost::system::error_code& error)
{
    if (error || GetState() != State::WaitingForReconnect)
        return;
    SetState(State::Connecting);
    OnReconnectStarting();
    BeginConnect();
}

} // namespace rdasiolib
