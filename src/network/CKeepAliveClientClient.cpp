#include "network/CKeepAliveClientClient.h"

#include "core/CEvent.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"
#include "network/CreateRouterClock.h"
#include "network/MachineSettings.h"
#include "network/NetworkOnlineState.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/RDRouterClock.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <cstdlib>
#include <utility>

namespace rdnetwork {

namespace {

namespace Keys = rdclientbase::ClientSettingsKeys;
using rdasiolib::KeepAliveSessionState;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using State = KeepAliveSessionState;

// Carrier kinds of the keep-alive session's Router carrier.
constexpr uint32_t kKindHttp = 1;
constexpr uint32_t kKindHttpFast = 2;

std::shared_ptr<rdhelper::ISettings> Settings() { return MachineSettingsInstance.Get(); }

int32_t Int(const wchar_t* key)
{
    const auto settings = Settings();
    return settings ? settings->GetInt(key) : 0;
}

void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
{
    if (const auto settings = Settings())
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

bool HttpAllowed() { return (Int(MachineSettings::kAllowedConnectionProtocols) & NetworkProtocol::Http) != 0; }

// The transport kind of the session's Router carrier, if it has one.
std::optional<uint32_t> RouterCarrierKind(const std::shared_ptr<rdasiolib::RemoteSession>& session)
{
    if (!session)
        return std::nullopt;
    const std::shared_ptr<rdasiolib::Carrier> carrier =
        session->GetCarrierByIndex(rdasiolib::RemoteSession::kRouterSlot);
    if (!carrier)
        return std::nullopt;
    return carrier->GetTransportKind();
}

std::shared_ptr<CNetWatchdog> MakePlatformWatchdog()
{
    CNetWatchdog::Links links;
    links.keepAliveClient = []() -> std::shared_ptr<IWatchdogKeepAliveClient> {
        return std::dynamic_pointer_cast<IWatchdogKeepAliveClient>(
            Rondelmark_ClientFunctions::CKeepAliveClient::GetInstance());
    };
    links.proxyConfiguration = [] { return ProxyConfigurationInstance.Get(); };
    auto watchdog = std::make_shared<CNetWatchdogLinux>(Settings(), std::move(links));
    watchdog->Start(watchdog);
    return watchdog;
}

CKeepAliveClientClient::Environment WithDefaults(CKeepAliveClientClient::Environment environment)
{
    if (!environment.makeWatchdog)
        environment.makeWatchdog = &MakePlatformWatchdog;
    if (!environment.startMasterLogin)
        environment.startMasterLogin = [](MasterLoginClient::Completion completion,
                                          const CKeepAliveClientClient::Proxy& proxy) {
            MasterLoginClient::StartMasterLogin(std::move(completion), proxy);
        };
    return environment;
}

} // namespace

CKeepAliveClientClient::CKeepAliveClientClient() : CKeepAliveClientClient(Environment()) {}

CKeepAliveClientClient::CKeepAliveClientClient(Environment environment)
    : m_Environment(WithDefaults(std::move(environment))),
      m_ReconnectTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_Stopped(std::make_unique<rdhelper::CEvent>(true))
{
    CreateRouterClock(m_RouterClock);
    m_Watchdog = m_Environment.makeWatchdog();
}

CKeepAliveClientClient::~CKeepAliveClientClient()
{
    if (m_RouterClock)
        m_RouterClock->Stop();
    m_RouterClock.reset();
}

std::shared_ptr<CKeepAliveClientClient> CKeepAliveClientClient::CreateInstance()
{
    return CreateInstance(Environment());
}

std::shared_ptr<CKeepAliveClientClient> CKeepAliveClientClient::CreateInstance(Environment environment)
{
    auto client = std::make_shared<CKeepAliveClientClient>(std::move(environment));
    CKeepAliveClient::SetInstance(client);
    KeepAliveClientInstance.Set(client);
    KeepAliveProxyClientInstance.Set(client);
    return client;
}

std::shared_ptr<CKeepAliveClientClient> CKeepAliveClientClient::Self()
{
    return std::static_pointer_cast<CKeepAliveClientClient>(shared_from_this());
}

void CKeepAliveClientClient::Reconnect(bool forceNewMasterLogin)
{
    GetStrand().Post([self = Self(), forceNewMasterLogin] { self->ReconnectInternal(forceNewMasterLogin); });
}

void CKeepAliveClientClient::WaitAndReconnect(int waitMs, bool forceNewMasterLogin)
{
    GetStrand().Post(
        [self = Self(), waitMs, forceNewMasterLogin] { self->WaitAndReconnectInternal(waitMs, forceNewMasterLogin); });
}

void CKeepAliveClientClient::SetProxy(const Proxy& proxy) { CKeepAliveClient::SetProxy(proxy); }

bool CKeepAliveClientClient::WaitUntilStopped()
{
    m_RouterClock->Stop();
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(m_Environment.stopWaitLimit);
    const bool stopped = m_Stopped->Wait(limit) != rdhelper::CEvent::TimedOut;
    if (!stopped)
        RD_LOG(Critical, boost::wformat(L"CKeepAliveClientClient::WaitUntilStopped(): not stopped after %1% ms, "
                                        L"State=%2%") %
                             m_Environment.stopWaitLimit.count() % static_cast<uint32_t>(GetState()));
    m_ForceNewMasterLogin = true;
    return stopped;
}

void CKeepAliveClientClient::Start()
{
    const auto settings = Settings();
    if ((settings && settings->GetBool(Keys::kLanOnly)) || GetOnlineState() != EOnlineState::Online)
        return;
    const State state = GetState();
    if (state != State::Idle && state != State::Stopped)
        return;
    m_RouterClock->Start();
    CKeepAliveClient::Start();
}

void CKeepAliveClientClient::Stop()
{
    const State state = GetState();
    if (state == State::Idle || state == State::WaitingForReconnect) {
        CKeepAliveClient::Stop();
        CompleteStop();
        return;
    }
    m_Stopped->Reset();
    CKeepAliveClient::Stop();
}

void CKeepAliveClientClient::CompleteStop()
{
    SetState(State::Idle);
    m_Stopped->Set(rdhelper::CEvent::Signalled, true);
}

bool CKeepAliveClientClient::CompletedStop()
{
    if (GetState() != State::Stopped)
        return false;
    CompleteStop();
    return true;
}

void CKeepAliveClientClient::BeginConnect()
{
    CancelReconnectTimer();
    auto self = Self();
    m_Watchdog->CheckConnectivity([self](bool success, const Proxy& proxy) {
        self->GetStrand().Post([self, success, proxy] { self->HandlePing(success, proxy); });
    });
}

void CKeepAliveClientClient::HandlePing(bool success, const Proxy& proxy)
{
    if (success) {
        RD_LOG(Info, L"CKeepAliveClientClient::HandlePing(): success");
        CKeepAliveClient::SetProxy(proxy);
    } else {
        RD_LOG(Warning, L"CKeepAliveClientClient::HandlePing(): ping failed");
    }
    if (GetState() == State::Stopped) {
        RD_LOG(Verbose, L"CKeepAliveClientClient::HandlePing: KeepAliveClient already stopping");
        CompleteStop();
        return;
    }
    if (GetState() != State::Connecting)
        RD_LOG(Warning,
               boost::wformat(L"CKeepAliveClientClient::HandlePing: State=%1%") % static_cast<uint32_t>(GetState()));

    const auto settings = Settings();
    if (!settings || settings->GetClientID() == 0) {
        Register(0);
        return;
    }
    if (m_ForceNewMasterLogin || m_AlternativeServers.empty()) {
        m_Environment.startMasterLogin(OnStrand(&CKeepAliveClient::HandleLoginUserAnswer), GetProxy());
        return;
    }
    ConnectToAlternativeServer();
}

void CKeepAliveClientClient::ConnectToAlternativeServer()
{
    const std::size_t index = static_cast<std::size_t>(std::rand()) % m_AlternativeServers.size();
    const std::string address = rdhelper::WStringToUtf8(m_AlternativeServers[index]);
    m_AlternativeServers.erase(m_AlternativeServers.begin() + static_cast<std::ptrdiff_t>(index));
    const uint16_t port = rdasiolib::GetDefaultPort(GetConnectionProtocol());
    RD_LOG(Info, boost::wformat(L"CKeepAliveClientClient::HandlePing(): Connect to alternative KA-Server %1%:%2%") %
                     rdhelper::Utf8ToWString(address) % port);
    ConnectToKeepAliveServer(address, port);
}

void CKeepAliveClientClient::HandleLoginUserAnswer(const LoginUserResponse& response)
{
    m_ForceNewMasterLogin = false;
    m_AlternativeServers = response.alternativeKeepAliveServers;
    if (CompletedStop())
        return;
    CKeepAliveClient::HandleLoginUserAnswer(response);
}

void CKeepAliveClientClient::HandleRegisterUserAnswer(const RegisterUserResponse& response)
{
    if (CompletedStop())
        return;
    CKeepAliveClient::HandleRegisterUserAnswer(response);
}

void CKeepAliveClientClient::HandleConnectFailure()
{
    switch (GetState()) {
    case State::Connecting: break;
    case State::Stopped: CompleteStop(); break;
    default:
        RD_LOG(Critical, boost::wformat(L"CKeepAliveClientClient::HandleConnectFailure: unexpected state %1%") %
                             static_cast<uint32_t>(GetState()));
        break;
    }
}

void CKeepAliveClientClient::HandleKeepAliveInitialized()
{
    if (Int(MachineSettings::kConnectionProtocol) != int32_t(NetworkProtocol::HttpFast))
        return;
    if (RouterCarrierKind(GetRemoteSession()) == kKindHttp && HttpAllowed()) {
        RD_LOG(Warning, L"CKeepAliveClientClient::HandleKeepAliveInitialized: HTTPFast connection failed, fallback to "
                        L"HTTP");
        Set(MachineSettings::kConnectionProtocol, int32_t(NetworkProtocol::Http));
    }
}

void CKeepAliveClientClient::HandleKeepAliveEnded()
{
    Set(Keys::kIs_Logged_In, false);
    m_RouterClock->Resynchronize();
    const State state = GetState();
    if ((state == State::Connected || state == State::Initialized) &&
        RouterCarrierKind(GetRemoteSession()) == kKindHttpFast && HttpAllowed()) {
        RD_LOG(Warning, L"CKeepAliveClientClient::HandleKeepAliveEnded: HTTPFast connect succeeded but connection not "
                        L"working, fallback to HTTP");
        Set(MachineSettings::kConnectionProtocol, int32_t(NetworkProtocol::Http));
    }
    CompletedStop();
}

std::shared_ptr<rdasiolib::RemoteSession> CKeepAliveClientClient::CreateKeepAliveConnection(
    const std::string& address, uint16_t port, SessionHandler connectSuccess, SessionHandler ended,
    SessionHandler failure, SessionHandler reconnect, SessionHandler channelInitialized)
{
    return CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel(
        address, port, std::move(connectSuccess), std::move(ended), std::move(failure), std::move(reconnect),
        std::move(channelInitialized));
}

void CKeepAliveClientClient::OnClientIDChanged()
{
    // The desktop processes of the users' sessions are to get the new ID from the terminal
    // server; it starts none yet, so there is nobody to tell.
}

void CKeepAliveClientClient::OnNoClientIC()
{
    if (const auto settings = Settings())
        MachineSettings::GenerateNewPrivateKeys(*settings);
}

CKeepAliveClientClient::ConnectionProtocol CKeepAliveClientClient::GetConnectionProtocol()
{
    return NetworkToConnectionProtocol(static_cast<uint32_t>(Int(MachineSettings::kConnectionProtocol)));
}

void CKeepAliveClientClient::ReconnectInternal(bool force)
{
    m_ForceNewMasterLogin = m_ForceNewMasterLogin || force;
    if (GetState() != State::Running)
        return;
    // The end of the channel leads through the usual wait to the next attempt.
    if (const std::shared_ptr<RemoteSession> session = GetRemoteSession())
        session->Disconnect(0);
}

void CKeepAliveClientClient::WaitAndReconnectInternal(int waitMs, bool force)
{
    RD_LOG(Info, boost::wformat(L"CKeepAliveClientClient::WaitAndReconnectInternal(): Reconnect in %1% ms. "
                                L"ForceNewMasterLogin %2%") %
                     waitMs % (force ? 1 : 0));
    m_ReconnectTimer->ExpiresAfter(std::chrono::milliseconds(waitMs));
    const uint64_t generation = ++m_ReconnectGeneration;
    auto self = Self();
    m_ReconnectTimer->AsyncWait([self, generation, force](const boost::system::error_code& error) {
        self->GetStrand().Post([self, generation, force, error] {
            if (generation == self->m_ReconnectGeneration)
                self->HandleReconnectTimer(error, force);
        });
    });
}

void CKeepAliveClientClient::CancelReconnectTimer()
{
    ++m_ReconnectGeneration;
    m_ReconnectTimer->Cancel();
}

void CKeepAliveClientClient::HandleReconnectTimer(const boost::system::error_code& error, bool force)
{
    if (error)
        return;
    ReconnectInternal(force);
}

} // namespace rdnetwork
