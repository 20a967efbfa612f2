#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/CThread.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "gui/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "core/TextConversion.h"
#include "crypto/HashHandle.h"
#include "session/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/CCurrentUserInfo.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"
#include "session/ISessionManager.h"
#include "session/LoginProtocol.h"
#include "session/LoginRegistry.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>

#include <boost/format.hpp>

#include <thread>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
namespace login = rdshared::login;

namespace {

std::wstring DisplayName()
{
    const auto user = rdshared::CreateCurrentUserInfo();
    if (!user)
        return {};
    const std::wstring full = user->GetFullUserName();
    return full.empty() ? user->GetUserName() : full;
}

} // namespace

std::shared_ptr<CLoginClient> CLoginClient::Create(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                   std::shared_ptr<rdshared::CConnectParam> params,
                                                   std::wstring password, PasswordSource retry)
{
    auto created = std::make_shared<CLoginClient>(std::move(sessionManager), std::move(params), std::move(password),
                                                  std::move(retry));
    created->SetSelf(created);
    return created;
}

CLoginClient::CLoginClient(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                           std::shared_ptr<rdshared::CConnectParam> params, std::wstring password,
                           PasswordSource retry)
    : CLogin(std::move(sessionManager)), m_password(std::move(password)), m_retry(std::move(retry))
{
    m_connectParam = std::move(params);
    if (m_connectParam)
        m_socket = rdshared::CPseudoSocket::GetOrCreate(m_connectParam->SessionID);
}

CLoginClient::~CLoginClient()
{
    // The password leaves memory with the login.
    std::fill(m_password.begin(), m_password.end(), L'\0');
}

void CLoginClient::Start()
{
    std::lock_guard lock(m_threadLock);
    if (m_thread)
        return;
    m_thread = std::make_shared<rdhelper::CThread>([weak = std::weak_ptr<CLogin>(m_self)] {
        const auto self = std::static_pointer_cast<CLoginClient>(weak.lock());
        if (!self)
            return;
        rdhelper::LogThreadPriority(L"LoginClientConnect");
        self->run([self] { self->runClient(); });
        if (self->m_finished)
            self->m_finished(*self);
    });
    m_thread->Start();
}

bool CLoginClient::WaitBeforeRestart() const
{
    // In short steps, so that a stop does not wait out the delay.
    constexpr auto kStep = std::chrono::milliseconds(20);
    for (auto waited = std::chrono::milliseconds(0); waited < m_restartDelay; waited += kStep) {
        if (IsStopped())
            return false;
        std::this_thread::sleep_for(std::min(kStep, m_restartDelay - waited));
    }
    return !IsStopped();
}

void CLoginClient::Stop()
{
    MarkStopped();
    CLogin::Stop();
}

void CLoginClient::Wait()
{
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_threadLock);
        thread = m_thread;
    }
    if (thread)
        thread->Join();
}

uint32_t CLoginClient::GetRefusalReason() const
{
    std::lock_guard lock(m_lock);
    return m_refusalReason;
}

uint32_t CLoginClient::GetRefusalDetail() const
{
    std::lock_guard lock(m_lock);
    return m_refusalDetail;
}

std::wstring CLoginClient::GetLastStatus() const
{
    std::lock_guard lock(m_lock);
    return m_lastStatus;
}

void CLoginClient::Status(uint32_t kind, const std::wstring& key, const std::wstring& argument)
{
    {
        std::lock_guard lock(m_lock);
        m_lastStatus = key;
    }
    SendStatusText(kind, key, argument);
}

void CLoginClient::runClient()
{
    uint32_t restarts = 0;
    for (;;) {
        const int greeting = NegotiateVersionClient();
        if (greeting != login::GreetingOk) {
            Status(2, greeting == login::GreetingOld ? L"IDS_STATUS_INCOMPATIBLE" : L"IDS_CONNECT_PROTOCOL_ERROR");
            return;
        }
        if (m_connectParam->PartnerMajorVersion >= login::InfoMinimumMajor && !ExchangeInformation()) {
            RD_LOG(LogLevel::Error, L"CLoginClient::runClient(): Read failed");
            Status(2, L"IDS_STATUS_AUTHENTICATIONFAILED");
            return;
        }
        const int32_t major = m_connectParam->PartnerMajorVersion;
        const int32_t minor = m_connectParam->PartnerMinorVersion;
        if (m_connectParam->GetConnectionMode() == rdshared::CConnectParam::ModeVPN &&
            (major < 3 || (major == 3 && minor < 5))) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"Partner has too old Client Version (%1%.%2%) for VPN connection. Aborting") %
                       major % minor);
            Status(2, L"IDS_STATUS_INCOMPATIBLE_VPN");
            return;
        }
        const int result = AuthenticateClient();
        switch (result) {
        case AuthOk:
            break;
        case AuthRestart:
            if (++restarts > kMaxRestarts) {
                RD_LOG(LogLevel::Error,
                       boost::wformat(L"CLoginClient::runClient(): the partner restarted more than %1% times, giving up") %
                           kMaxRestarts);
                Status(2, L"IDS_CONNECT_PROTOCOL_ERROR");
                return;
            }
            Status(1, L"IDS_RESTART_ELEVATED");
            if (!WaitBeforeRestart())
                return;
            continue;
        case AuthRestartDenied:
            Status(2, L"IDS_UAC_DENIED_AT_RESTART");
            return;
        case AuthQuiet:
            return;
        case AuthFailed:
        case AuthRefused:
            if (!IsStopped())
                Status(2, L"IDS_STATUS_AUTHENTICATIONFAILED");
            RD_LOG(LogLevel::Error, L"CLoginClient::runClient(): AuthenticateClient failed");
            return;
        default:
            RD_LOG(LogLevel::Error, L"unknown authentication response");
            continue;
        }
        if (m_connectParam->PartnerInfo.AsksRecordingConsent) {
            // Nobody here can allow it: this program has no interface to ask with yet.
            RD_LOG(LogLevel::Info,
                   L"LoginClient::run: User denied automatic session recording, session will be terminated");
            return;
        }
        Status(0, L"IDS_STATUS_AUTHENTICATED");
        SendConnectionMode();
        m_success = true;
        if (!m_connectParam->MeetingFlag)
            SendHandOver();
        if (const auto manager = m_sessionManager.lock())
            manager->CreateSession(m_socket, m_connectParam);
        return;
    }
}


void CLoginClient::SendConnectionMode()
{
    BCommand mode(login::CmdConnectionMode, BCommand::ClassSession);
    mode.SetParamU32(0, m_connectParam->GetConnectionMode());
    SendToPartner(mode);
}

void CLoginClient::SendHandOver()
{
    const auto ipc = rdshared::InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    const rdshared::CConnectParam& params = *m_connectParam;
    BCommand handOver(IpcHandOver, login::IpcClassSession);
    handOver.SetParamU32(252, params.SessionID);
    handOver.SetParamU32(2, params.GetConnectionMode());
    handOver.SetParamUInt64(4, static_cast<uint64_t>(params.Window.Value()));
    handOver.SetParamU32(6, params.SessionInformation.Value6);
    handOver.SetParamU32(7, params.SessionInformation.Value7);
    handOver.SetParamU32(18, params.SessionInformation.Value18);
    handOver.SetParamU8(8, params.DirectLAN ? 1 : 0);
    handOver.SetParamU32(9, params.SessionInformation.Value9);
    handOver.SetParamU32(10, params.Flag1 ? 1 : 0);
    handOver.SetParamString(11, params.SessionInformation.Text11);
    handOver.SetParamString(12, params.SessionInformation.Text12);
    handOver.SetParamU8(13, params.SessionInformation.Flag13 ? 1 : 0);
    handOver.SetParamU8(14, params.PartnerInfo.Flag9 ? 1 : 0);
    handOver.SetParamU32(20, params.PartnerPlatform1);
    handOver.SetParamString(15, DisplayName());
    ipc->SendCommand(handOver, login::DestinationService, {}, 0, false);
}

} // namespace rdgui
