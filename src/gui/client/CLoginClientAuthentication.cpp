// The partner's greeting, the information commands, the proofs of the password and what the
// partner says when it refuses: the login's conversation with the partner.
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

constexpr uint8_t ParamChallenge = 0;
constexpr uint8_t ParamResponse = 1;
constexpr uint8_t ParamResult = 2;
constexpr uint8_t ParamAttemptsLeft = 3;
constexpr uint8_t ParamReason = 4;
constexpr uint8_t ParamReasonDetail = 5;
constexpr uint8_t ParamRestart = 9;
constexpr uint8_t ParamRejectedKind = 14;
constexpr uint8_t ParamRestartDenied = 15;
constexpr uint8_t ParamQuietRestart = 17;
constexpr uint8_t ParamSrpFollows = 23;
constexpr uint8_t ParamSrpIdentifier = 24;
constexpr uint8_t ParamAuthType = 26;

// Present and of the exact width.
bool Has(const BCommand& command, uint8_t id) { return command.GetParam(id).length != 0; }

std::wstring RetryKey(uint32_t kind)
{
    switch (kind) {
    case 2:
        return L"IDS_AUTH_RETRY_DYN_OR_FIXED_PWD";
    case 1:
        return L"IDS_AUTH_RETRY_PRES_PWD";
    default:
        return L"IDS_AUTH_RETRY";
    }
}

std::wstring NoticeKey(uint32_t code)
{
    switch (code) {
    case 1:
        return L"IDS_PARTNER_NEW_MAJOR_VERSION_MAC";
    case 2:
        return L"IDS_FT_NOGUIISRUNNING";
    case 3:
        return L"IDS_INCOMING_BLOCKED_DUE_MEETING";
    case 4:
        return L"IDS_STATUS_MSG_NOROUTE_Meeting_IncompatibleVersion";
    default:
        return {};
    }
}

} // namespace

int CLoginClient::NegotiateVersionClient()
{
    RD_LOG(LogLevel::Info, L"CLoginClient::NegotiateVersionClient()");
    const std::shared_ptr<BCommand> greeting = ReadFromPartner();
    if (!greeting) {
        RD_LOG(LogLevel::Error, L"CLoginClient::NegotiateVersionClient socket was closed while reading");
        return login::GreetingError;
    }
    if (greeting->GetType() != login::CmdNegotiateVersion) {
        RD_LOG(LogLevel::Error, boost::wformat(L"CLoginClient::NegotiateVersionClient expected RDCmdNegotiateVersion, "
                                               L"received %1%") %
                                    unsigned(greeting->GetType()));
        return login::GreetingError;
    }
    const rdhelper::ByteArrayTuple text = greeting->GetParam(1);
    if (text.length != login::GreetingLength) {
        RD_LOG(LogLevel::Error, L"CLoginClient::NegotiateVersionClient wrong version length");
        return login::GreetingError;
    }
    if (const auto extra = greeting->GetParamString(2); extra.length)
        m_partnerGreetingExtra = rdhelper::WStringToUtf8(extra.value);
    BCommand answer(login::CmdNegotiateVersion, BCommand::ClassSession);
    const std::string own = login::FormatVersionGreeting(login::ProtocolMajor, login::ProtocolMinor);
    answer.SetParam(1, own.data(), static_cast<int32_t>(login::GreetingLength));
    if (!SendToPartner(answer)) {
        RD_LOG(LogLevel::Error, L"CLoginClient::NegotiateVersionClient socket was closed while sending");
        return login::GreetingError;
    }
    int major = 0;
    int minor = 0;
    const login::GreetingResult result = login::ParseVersionGreeting(text.data.get(), text.length, major, minor);
    if (result == login::GreetingOld) {
        RD_LOG(LogLevel::Error, L"Connect to Rondelmark 2 failed!");
        return result;
    }
    if (result != login::GreetingOk) {
        std::wstring shown;
        for (uint32_t i = 0; i < text.length && text.data[i] != 0; ++i)
            shown.push_back(static_cast<wchar_t>(text.data[i]));
        RD_LOG(LogLevel::Error, boost::wformat(L"CLoginClient::NegotiateVersionClient negotiation of protocol version "
                                               L"failed, server version string = %1%") %
                                    shown);
        return result;
    }
    m_connectParam->PartnerMajorVersion = major;
    m_connectParam->PartnerMinorVersion = minor;
    return login::GreetingOk;
}

bool CLoginClient::ExchangeInformation()
{
    const std::shared_ptr<BCommand> info = MakeInfoCommand();
    const uint32_t mode = m_connectParam->GetConnectionMode();
    info->SetParamString(3, GetLocalizedWString(L"IDS_LNG"));
    info->SetParamU32(2, mode);
    info->SetParamU32(17, 10);
    if (mode == rdshared::CConnectParam::ModeRemoteControl)
        info->SetParamU32(12, m_connectParam->OpeningValue2);
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        const std::wstring name = settings->GetString(L"Meeting_UserName");
        if (!name.empty())
            info->SetParamString(5, name);
    }
    info->SetParamBool(19, m_socket && m_socket->GetCloseFlag());
    info->SetParamUInt64(23, 31);
    info->SetParamBool(13, true);
    if (!SendToPartner(*info, login::SendClassControllingInfo))
        return false;
    const std::shared_ptr<BCommand> partner = ReadFromPartner();
    if (!partner || partner->GetType() != login::CmdInfo)
        return false;
    login::ReadIncomingInfo(*partner, *m_connectParam);
    return true;
}

bool CLoginClient::AnswerChallenge(const BCommand& challenge)
{
    if (Has(challenge, ParamAttemptsLeft)) {
        // The partner rejected the last password: only a new one is worth another attempt.
        std::fill(m_password.begin(), m_password.end(), L'\0');
        m_password.clear();
        const std::wstring key = RetryKey(challenge.GetParamU32(ParamRejectedKind).value);
        std::optional<std::wstring> next = m_retry ? m_retry(key) : std::nullopt;
        if (!next)
            return false;
        m_password = std::move(*next);
    }
    if (m_password.empty())
        return false;
    const rdhelper::ByteArrayTuple bytes = challenge.GetParam(ParamChallenge);
    BCommand answer(login::CmdAuthenticate, BCommand::ClassSession);
    answer.SetParamU32(ParamAuthType, 0);
    const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
    rdhelper::HashUpdate(md5, bytes.data.get(), bytes.length);
    rdhelper::HashUpdateString(md5, m_password);
    uint32_t length = 0;
    const std::shared_ptr<uint8_t[]> digest = rdhelper::HashFinal(md5, length);
    answer.SetParam(ParamResponse, digest.get(), static_cast<int32_t>(length));
    return SendToPartner(answer);
}

void CLoginClient::Refused(const BCommand& refusal)
{
    const uint32_t reason = refusal.GetParamU32(ParamReason).value;
    const auto detail = refusal.GetParamU32(ParamReasonDetail);
    {
        std::lock_guard lock(m_lock);
        m_refusalReason = reason;
        m_refusalDetail = detail.length ? detail.value : 0;
    }
    switch (reason) {
    case 1:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: NoIncomingOrBlocked");
        if (detail.length)
            Status(2, L"IDS_STATUS_AUTHENTICATION_BLOCKED", std::to_wstring(detail.value));
        else
            Status(2, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING");
        break;
    case 2:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: LAN connections disabled");
        Status(2, L"IDS_STATUS_AUTHENTICATION_NOLANCONNECTION");
        break;
    case 3:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: blacklisted");
        Status(2, L"IDS_STATUS_AUTHENTICATION_BLACKLISTED");
        break;
    case 4:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: smart access rejected");
        Status(2, L"IDS_QUICK_ACCESS_REJECTED");
        break;
    case 5:
        Status(2, L"IDS_QUICK_ACCESS_REJECTED");
        break;
    case 6:
        RD_LOG(LogLevel::Info,
               boost::wformat(L"CLogin::AuthenticateClient() Connection to %1% denied, because remote Rondelmark is not "
                              L"visible") %
                   m_connectParam->PartnerID);
        Status(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        break;
    case 7:
        Status(2, L"IDS_STATUS_INCOMPATIBLE");
        break;
    case 8:
        Status(2, L"IDS_INCOMING_BLOCKED_DUE_MEETING");
        break;
    case 9:
        Status(2, L"IDS_STATUS_MODE_NOT_SUPPORTED");
        break;
    case 10:
        Status(2, L"IDS_STATUS_MULTIPLE_CONNECTIONS");
        break;
    case 12:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: connection rejected due to access control limitations");
        Status(2, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING");
        break;
    case 13:
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: buddy account verification failed");
        Status(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        break;
    default:
        break;
    }
}

void CLoginClient::ShowPartnerNotice(const BCommand& notice)
{
    const uint32_t code = notice.GetParamU32(1).value;
    const std::wstring key = NoticeKey(code);
    if (!key.empty()) {
        RD_LOG(LogLevel::Info, boost::wformat(L"CLoginClient::AuthenticateClientShowMessageBox: %1%") % key);
        Status(2, code == 1 ? L"IDS_STATUS_INCOMPATIBLE" : L"IDS_STATUS_AUTHENTICATIONREJECTED");
        return;
    }
    const auto text = notice.GetParamString(2);
    if (!text.length)
        RD_LOG(LogLevel::Error, L"CLoginClient::AuthenticateClientShowMessageBox: couldn't show messagebox, no "
                                L"messagetext provided");
    else
        RD_LOG(LogLevel::Info, boost::wformat(L"CLoginClient::AuthenticateClientShowMessageBox: %1%") %
                                   rdclientbase::HelperFuncs::LogField(text.value, rdshared::CConnectParam::kMaxLogFieldLength));
}

int CLoginClient::AuthenticateClient()
{
    RD_LOG(LogLevel::Info, L"CLoginClient::AuthenticateClient()");
    // The partner may send any number of notices and other commands: each is read, but only a few
    // of them are logged, the rest counted in one summary.
    rdhelper::LogRepeatLimiter limiter([this] { return L"LoginClient[" + std::to_wstring(GetSessionId()) + L"]"; });
    // Each challenge and SRP exchange costs this side a proof (and after a rejection a new
    // password); a real partner asks for a few per attempt and gives at most five attempts.
    uint32_t proofs = 0;
    for (;;) {
        if (IsStopped()) {
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: terminated");
            return AuthFailed;
        }
        const std::shared_ptr<BCommand> command = ReadFromPartner();
        if (!command) {
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: Read failed");
            return AuthFailed;
        }
        if (command->GetType() == login::CmdPartnerNotice) {
            if (limiter.Admit(L"partner notice", LogLevel::Info))
                ShowPartnerNotice(*command);
            continue;
        }
        if (command->GetType() != login::CmdAuthenticate) {
            RD_LOG_LIMITED(limiter, L"expected RDCmdAuthenticate", LogLevel::Error,
                           boost::wformat(L"Login.AuthenticateClient: expected RDCmdAuthenticate, received %1%") %
                               unsigned(command->GetType()));
            continue;
        }
        if (Has(*command, ParamRestart))
            return Has(*command, ParamQuietRestart) ? AuthQuiet : AuthRestart;
        if (Has(*command, ParamRestartDenied))
            return AuthRestartDenied;
        if (Has(*command, ParamReason)) {
            Refused(*command);
            return AuthRefused;
        }
        if (const auto result = command->GetParamU32(ParamResult); result.length) {
            if (result.value != 0)
                return AuthOk;
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: not authenticated");
            Status(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
            return AuthRefused;
        }
        if (Has(*command, ParamSrpFollows) || command->GetParam(ParamChallenge).length != 0) {
            if (++proofs > kMaxProofsPerLogin) {
                RD_LOG(LogLevel::Error,
                       boost::wformat(L"Login.AuthenticateClient: the partner asked for more than %1% proofs; login "
                                      L"ended") %
                           kMaxProofsPerLogin);
                return AuthFailed;
            }
        }
        if (Has(*command, ParamSrpFollows)) {
            SetAuthenticationMethod(std::make_unique<rdauthentication::CAuthenticationSRP_Active>(
                m_password, command->GetParamString(ParamSrpIdentifier).value));
            RunAuthenticationMethod({});
            continue;
        }
        if (command->GetParam(ParamChallenge).length == 0) {
            RD_LOG(LogLevel::Error, L"Login.AuthenticateClient: zero sized challenge parameter");
            return AuthFailed;
        }
        if (!AnswerChallenge(*command))
            return AuthFailed;
    }
}

} // namespace rdgui
