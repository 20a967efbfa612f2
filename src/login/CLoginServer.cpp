#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/ModuleType.h"
#include "crypto/HmacProtectedCommand.h"
#include "crypto/PasswordDerivedKey.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "login/AskForConfirmationConfig.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeaconCommon.h"
#include "login/SecureNetwork.h"
#include "session/CIPCMessageBox.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginProtocol.h"
#include "login/NearbyAccess.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

namespace rdshared {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace loginserver {

std::mutex g_secureSenderLock;
CLoginServer::SecureSender g_secureSender;

} // namespace loginserver

std::shared_ptr<CLoginServer> CLoginServer::Create(std::weak_ptr<ISessionManager> sessionManager)
{
    auto login = std::make_shared<CLoginServer>(std::move(sessionManager));
    login->SetSelf(login);
    return login;
}

std::shared_ptr<CLoginServer> CLoginServer::CreateAdmittingMeetingJoiners(std::weak_ptr<ISessionManager> sessionManager)
{
    auto login = Create(std::move(sessionManager));
    login->m_admitsMeetingJoiners = true;
    return login;
}

CLoginServer::CLoginServer(std::weak_ptr<ISessionManager> sessionManager) : LoginServerBase(std::move(sessionManager))
{
}

CLoginServer::~CLoginServer()
{
    Stop();
}

void CLoginServer::Stop()
{
    // The waits for the GUI end once; the join of the frame's Stop is wanted by every caller, also
    // after the login thread stopped itself.
    MarkStopped();
    if (!m_serverStopped.exchange(true))
        m_answerEvent.Set(rdhelper::CEvent::Stopped, true);
    CLogin::Stop();
}

void CLoginServer::ReadIncomingParameters(const BCommand& command)
{
    m_controlPasswordKey = command.GetParam(8);
    if (m_connectParam && m_connectParam->Incoming.SupportFlags != 0) {
        const rdhelper::ByteArrayTuple verifier = command.GetParam(20);
        const rdhelper::ByteArrayTuple salt = command.GetParam(21);
        SetAuthenticationMethod(std::make_unique<CAuthenticationSRP_Passive>(
            rdhelper::ByteBuffer(verifier.data, verifier.length, true),
            rdhelper::ByteBuffer(salt.data, salt.length, true)));
    }
    m_videoChatCheck = command.GetParamBool(17).value;
}

void CLoginServer::SetSecureSender(SecureSender sender)
{
    std::lock_guard lock(loginserver::g_secureSenderLock);
    loginserver::g_secureSender = std::move(sender);
}

uint32_t CLoginServer::GetTokenAccountId() const
{
    return m_partnerAccountToken ? m_partnerAccountToken->GetAccountId() : 0;
}

uint32_t CLoginServer::GetTokenCompanyId() const
{
    return m_partnerAccountToken ? m_partnerAccountToken->GetParameter10() : 0;
}

boost::posix_time::ptime CLoginServer::CurrentUtcTime() const
{
    return boost::posix_time::second_clock::universal_time();
}

bool CLoginServer::HasGuiPeer() const
{
    const auto ipc = InterProcessSharedInstance.Get();
    return ipc && (ipc->GetDestinationMask(true) & InterProcessBase::ProcessTypeGUI) != 0;
}

bool CLoginServer::AcceptsIncoming() const
{
    const auto settings = UserSettingsInstance.Get();
    return settings && settings->GetBool(keys::kSecurity_AcceptIncoming);
}

void CLoginServer::SendLoginState(uint32_t code)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    BCommand notice(IpcLoginState, login::IpcClassControl);
    notice.SetParamU32(1, code);
    if (code != LoginStateVisibilityQuery)
        notice.SetParamU32(2, ipc->GetOwnProcessType());
    ipc->SendCommand(notice, InterProcessBase::ProcessTypeGUI, {}, 0, false);
}

void CLoginServer::SendControl(uint32_t code, uint64_t value)
{
    if (m_socket)
        m_socket->SendControl(code, value);
}

void CLoginServer::SendSecureCommand(
    uint32_t destination, const BCommand& command,
    std::function<void(const boost::system::error_code&, const BCommand&)> done)
{
    SecureSender sender;
    {
        std::lock_guard lock(loginserver::g_secureSenderLock);
        sender = loginserver::g_secureSender;
    }
    // Without a sender of its own the process's encrypted command channel carries it.
    if (!sender) {
        SecureNetwork::GetInstance()->SendBCommand(destination, command, std::move(done));
        return;
    }
    sender(destination, command, std::move(done));
}

void CLoginServer::OnGuiAnswer(const std::shared_ptr<BCommand>& answer, uint32_t result)
{
    if (result == 0 && answer) {
        {
            std::lock_guard lock(m_answerLock);
            m_answerCommand = answer;
        }
        m_answerEvent.Set(rdhelper::CEvent::Signalled, true);
    } else {
        m_answerEvent.Set(rdhelper::CEvent::Stopped, true);
    }
}

std::shared_ptr<BCommand> CLoginServer::AskGui(BCommand& request, uint32_t timeoutSeconds, bool onlyIfConnected)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc || IsStopped())
        return {};
    {
        std::lock_guard lock(m_answerLock);
        m_answerCommand.reset();
    }
    const std::weak_ptr<CLogin> weak = m_self;
    ipc->SendCommand(
        request, InterProcessBase::ProcessTypeGUI,
        [weak](const std::shared_ptr<BCommand>& answer, uint32_t result) {
            if (const auto login = std::dynamic_pointer_cast<CLoginServer>(weak.lock()))
                login->OnGuiAnswer(answer, result);
        },
        timeoutSeconds, onlyIfConnected);
    if (m_answerEvent.Wait(rdhelper::CEvent::NoTimeout) != rdhelper::CEvent::Signalled)
        return {};
    std::lock_guard lock(m_answerLock);
    return std::exchange(m_answerCommand, nullptr);
}

std::function<bool(uint32_t)> CLoginServer::MakeConnectionWarningCallback()
{
    const std::weak_ptr<CLogin> weak = m_self;
    return [weak](uint32_t kind) {
        const auto login = std::dynamic_pointer_cast<CLoginServer>(weak.lock());
        return login && login->ShowConnectionWarningIfNecessary(kind);
    };
}

std::unique_ptr<rdauthentication::IAuthenticationMethod> CLoginServer::MakeNearbyAccessMethod()
{
    return std::make_unique<AuthenticationNearbyPassive>(CreateNearbyAccessConfig(*m_connectParam),
                                                         m_answeringAccountId, MakeConnectionWarningCallback());
}

std::optional<boost::posix_time::ptime> CLoginServer::ParseTokenTime(const std::wstring& text)
{
    const std::size_t t = text.find(L'T');
    if (t != 8 || text.size() != 15)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != t && (text[i] < L'0' || text[i] > L'9'))
            return std::nullopt;
    try {
        const std::string narrow(text.begin(), text.end());
        const boost::posix_time::ptime parsed = boost::posix_time::from_iso_string(narrow);
        if (parsed.is_special())
            return std::nullopt;
        return parsed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

rdhelper::ByteArrayTuple CLoginServer::DeriveWebMeetingKey(const std::wstring& meetingPassword, uint32_t meetingNumber)
{
    const rdhelper::ByteArrayTuple password = rdhelper::WStringToUtf16Buffer(meetingPassword, false);
    const uint8_t salt[4] = {uint8_t(meetingNumber), uint8_t(meetingNumber >> 8), uint8_t(meetingNumber >> 16),
                             uint8_t(meetingNumber >> 24)};
    return rdencrypt::Pbkdf2HmacSha1(password.data.get(), password.length, salt, sizeof salt, kWebMeetingKeyIterations,
                                     kWebMeetingKeyLength);
}

void CLoginServer::runServer()
{
    if (m_admitsMeetingJoiners && m_connectParam && m_connectParam->Incoming.MeetingSession) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CLoginServer: meeting participant %1% let in") % m_connectParam->PartnerID);
        m_success = true;
        SendMeetingHandOver();
        return;
    }
    CGUIStateBeaconCommon beacon(6, 0, false);
    const bool acceptsIncoming = AcceptsIncoming();
    if (acceptsIncoming) {
        beacon.SetState(true);
        if (HasGuiPeer())
            SendLoginState(LoginStateStarted);
    }

    const int greeting = NegotiateVersionServer();
    if (greeting != login::GreetingOk) {
        if (acceptsIncoming)
            SendStatusFailure(greeting == login::GreetingError ? L"IDS_CONNECT_PROTOCOL_ERROR"
                                                               : L"IDS_STATUS_INCOMPATIBLE");
        return;
    }
    CConnectParam& params = *m_connectParam;
    if (params.PartnerMajorVersion > login::InfoMinimumMajor ||
        (params.PartnerMajorVersion == login::InfoMinimumMajor && params.PartnerMinorVersion >= 0)) {
        if (!ExchangeInformation())
            return;
        TakeRestoreToken();
    }

    if (params.IsLegacyPartner()) {
        params.LegacyPartner = true;
        SendControl(ControlLegacyPartner, 1);
    }
    if (m_socket)
        m_socket->SetPartnerIDText(std::to_wstring(params.PartnerID));

    if (!CheckIfConnectionIsAllowed())
        return;

    const int authenticated = AuthenticateServer();
    if (authenticated != rdauthentication::StepAuthenticated) {
        if (HasGuiPeer())
            SendLoginState(LoginStateFailed);
        if (acceptsIncoming && authenticated == rdauthentication::StepFailed)
            SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONFAILED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login: AuthenticateServer failed");
        return;
    }

    const uint32_t authenticatedMode = params.GetConnectionMode();
    uint32_t mode = 0;
    if (!ReadConnectionMode(mode) || !TakeConnectionMode(authenticatedMode, mode))
        return;
    if (mode == CConnectParam::ModeRemoteControl)
        params.ModeOneFlag = true;

    if (params.LegacyPartner && mode != CConnectParam::ModeRemoteSupport) {
        WarnOldPartner(mode);
        if (mode != CConnectParam::ModeRemoteControl)
            return;
    }
    if (mode == CConnectParam::ModeFileTransfer && !HasGuiPeer())
        return;

    m_success = true;
    SendMeetingHandOver();
}

bool CLoginServer::IsMeetingSession() const
{
    return m_connectParam && m_connectParam->Incoming.MeetingSession &&
           m_connectParam->GetConnectionMode() == CConnectParam::ModeMeeting;
}

bool CLoginServer::TakeConnectionMode(uint32_t authenticated, uint32_t& mode)
{
    CConnectParam& params = *m_connectParam;
    // A partner that named no mode before (it exchanged no information) names it now, but a
    // meeting only where the network side announced one.
    bool accepted = mode == authenticated ||
                    (authenticated == 0 && (mode != CConnectParam::ModeMeeting || params.Incoming.MeetingSession));
    // A send-file session is asked for as remote control, and stays a send-file session.
    if (authenticated == CConnectParam::ModeRemoteSupport && params.SendFileFlag &&
        mode == CConnectParam::ModeRemoteControl) {
        mode = authenticated;
        params.SetConnectionMode(mode);
        accepted = true;
    }
    if (!accepted) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Login.run: partner authenticated for mode %1% asks for mode %2%, refused") %
                   authenticated % mode);
        SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONREJECTED");
    }
    return accepted;
}

bool CLoginServer::ExchangeInformation()
{
    const std::shared_ptr<BCommand> own = MakeIncomingInfoCommand();
    SendToPartner(*own);
    const std::shared_ptr<BCommand> info = ReadFromPartner();
    if (!info || info->GetType() != login::CmdInfo) {
        SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONFAILED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login.run: Read failed");
        return false;
    }
    ReadPartnerInformation(*info);
    return true;
}

void CLoginServer::ReadPartnerInformation(const BCommand& info)
{
    CConnectParam& params = *m_connectParam;
    login::ReadControllingInfo(info, params, rdhelper::IsFullHostOrOrvatineModule());
    if (params.SendFileFlag)
        m_connectionModeHint = int(CConnectParam::ModeRemoteSupport);
    m_claimedAccountId = info.GetParamU32(10).value;
    m_answeringAccountId = info.GetParamU32(28).value;
    // The token is only a claim here: its MAC can be checked by the account service alone.
    if (info.HasParam(25) && info.HasParam(26)) {
        const rdhelper::ByteArrayTuple data = info.GetParam(26);
        const rdhelper::ByteArrayTuple mac = info.GetParam(25);
        m_partnerAccountToken = std::make_unique<rdencrypt::HmacProtectedCommand>(
            rdhelper::ByteBuffer(data.data, data.length, true), rdhelper::ByteBuffer(mac.data, mac.length, true));
    }
    if (const auto flag = info.GetParamBool(19); flag.length && m_socket)
        m_socket->SetSessionOption(flag.value ? 1 : 0);
    if (params.PartnerID == 0)
        RD_LOG(rdhelper::LogLevel::Warning, L"CLogin::runServer(): Partner Rondelmark ID == 0");
    if (m_videoChatCheck) {
        const auto videoChat = info.GetParamBool(13);
        if (!(videoChat.length && videoChat.value))
            m_videoChatRefused = true;
    }
}

void CLoginServer::TakeRestoreToken()
{
    CConnectParam& params = *m_connectParam;
    const auto settings = UserSettingsInstance.Get();
    if (!settings || params.GetConnectionMode() != CConnectParam::ModeRemoteControl)
        return;
    const int32_t notifyId = settings->GetInt(keys::kRestore_Session_Notify_ID);
    const int32_t token = settings->GetInt(keys::kRestore_Session_Token);
    if (uint32_t(notifyId) != params.PartnerID || token == 0)
        return;
    const std::wstring text = settings->GetString(keys::kRestore_Session_Token_Time);
    std::optional<boost::posix_time::ptime> made = ParseTokenTime(text);
    if (!made)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CLogin::runServer: Invalid token time: %1%") % text);
    const boost::posix_time::ptime now = CurrentUtcTime();
    if (made && now >= *made && now <= *made + boost::posix_time::hours(1))
        params.RestoreSessionToken = uint32_t(token);
    // Offered once, whether it was taken or not.
    settings->SetProperty(keys::kRestore_Session_Notify_ID, int32_t(0), false, rdhelper::ChangedByLogic);
    settings->SetProperty(keys::kRestore_Session_Token, int32_t(0), false, rdhelper::ChangedByLogic);
    settings->SetProperty(keys::kRestore_Session_Token_Time, std::wstring(), false, rdhelper::ChangedByLogic);
}

void CLoginServer::WarnOldPartner(uint32_t)
{
    const CConnectParam& params = *m_connectParam;
    std::wstring text;
    try {
        text = boost::str(boost::wformat(GetLocalizedWString(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT")) %
                          params.PartnerMajorVersion % params.PartnerMinorVersion);
    } catch (const boost::io::format_error& e) {
        text = L"Error: wformat-Exception";
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Login::run(): wformat-Exception %1% ") %
                                              rdhelper::Utf82WString(e.what()));
    }
    if (InterProcessSharedInstance.Get()) {
        const auto box = CIPCMessageBox::Create(TextKey(L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION"), TextKey(L""), 1, 0,
                                                0, 0, 0, IMessageBox::NoButton);
        box->SetMessage(text);
        box->Show();
    }
    SendStatusFailure(L"IDS_STATUS_INCOMPATIBLE");
}

void CLoginServer::SendMeetingHandOver()
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    const CConnectParam& params = *m_connectParam;
    BCommand handOver(IpcMeetingHandOver, IpcClassMeeting);
    handOver.SetParamU32(CPseudoSocket::ParamSessionID, params.SessionID);
    handOver.SetParamU32(100, 3);
    handOver.SetParamU32(108, params.Incoming.HandOverValue);
    handOver.SetParamU32(109, params.Incoming.MeetingHandOverValue);
    handOver.SetParamU32(111, 25);
    if (params.PartnerID == kWebParticipantID)
        handOver.SetParamBuffer(ParamWebMeetingKey,
                                DeriveWebMeetingKey(params.Incoming.MeetingPassword, params.Incoming.MeetingNumber));
    ipc->SendCommand(handOver, InterProcessBase::ProcessTypeService, {}, 0, false);
}

} // namespace rdshared
