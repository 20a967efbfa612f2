// The partner's greeting, the information commands, the proofs of the password and what the
// partner says when it refuses: the login's conversation with the partner.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/HashHandle.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PartnerText.h"
#include "gui/client/PasswordCache.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/CPseudoSocket.h"
#include "login/IAuthenticationMethod.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>

#include <iterator>
#include <optional>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
namespace login = rdshared::login;

namespace conversation {

// These ids are protocol values shared with the partner and must keep their numbers. In this
// conversation 1, 13, 16, 18 and 26 are written by AnswerChallenge; the others are read from the
// partner's command. OnAuthenticate tests them in a fixed order, since one command may carry
// several.
constexpr uint8_t ParamChallenge = 0;
constexpr uint8_t ParamResponse = 1;
constexpr uint8_t ParamResult = 2;
constexpr uint8_t ParamRetry = 3;
constexpr uint8_t ParamReason = 4;
constexpr uint8_t ParamReasonDetail = 5;
constexpr uint8_t ParamRestart = 9;
constexpr uint8_t ParamPartnerOption = 11;
constexpr uint8_t ParamAccessLevel = 12;
constexpr uint8_t ParamToken = 13;
constexpr uint8_t ParamRetryKind = 14;
constexpr uint8_t ParamRestartDenied = 15;
constexpr uint8_t ParamTokenResponse = 16;
constexpr uint8_t ParamQuietRestart = 17;
constexpr uint8_t ParamAdditionalResponse = 18;
constexpr uint8_t ParamSrpFollows = 23;
constexpr uint8_t ParamSrpIdentity = 24;
constexpr uint8_t ParamAnswerKind = 26;

// Sent in parameter 26 with each challenge answer. A token text takes precedence: even in meeting
// mode the answer then carries kind 2 and no digest.
constexpr uint32_t AnswerPlain = 0;
constexpr uint32_t AnswerToken = 2;
constexpr uint32_t AnswerMeetingPassword = 3;

// Go on with the next command.
constexpr int Continue = -1;

// The quick-access refusal's notification.
constexpr uint32_t kNotificationMilliseconds = 20000;
constexpr int32_t kNotificationKind = 3;
constexpr uint32_t kNotificationOptions = 2;

// A parameter that is absent counts as false, so a partner that does not send a flag is treated
// like one that sends it as false.
bool IsTrue(const BCommand& command, uint8_t id)
{
    const auto flag = command.GetParamBool(id);
    return flag.length && flag.value;
}

// Without a settings object every setting reads as off, so password caching, for example, stays
// disabled instead of failing.
bool Setting(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

// Picks the text for a repeated password prompt. Kinds other than 1 and 2, among them the 0 of a
// missing parameter, get the general text, so an unknown kind still leads to a usable prompt.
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

// A box of the localised texts with one OK button, shown without waiting and kept by the
// application's box handler.
void ShowOkBox(const std::wstring& message, const std::wstring& titleKey)
{
    // The message is finished text, possibly the partner's own words, while the title is a key
    // that is looked up here. A key passed as the message would be shown raw.
    ShowOkMessageBox(MessageBoxHandlerInstance.Get(), message, GetLocalizedWString(titleKey));
}

} // namespace conversation

namespace cv = conversation;

// Reads the partner's greeting first, then answers, and only then judges the version. A closed
// socket, a wrong command type or a wrong length gives GreetingError before anything is sent.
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
    // The length must match exactly: the parser and the log line below both work on these raw
    // bytes with this length.
    const rdhelper::ByteArrayTuple text = greeting->GetParam(1);
    if (text.length != login::GreetingLength) {
        RD_LOG(LogLevel::Error, L"CLoginClient::NegotiateVersionClient wrong version length");
        return login::GreetingError;
    }
    // The additional text is optional; when it is missing or shorter than 2 the stored text stays
    // as it was. The lock is needed because GetGreetingText can be called from another thread
    // while the login runs.
    if (const auto extra = greeting->GetParamString(2); extra.length >= 2) {
        std::lock_guard lock(m_conversationLock);
        m_greetingText = PartnerText(extra.value, kMaxPartnerTextLength);
    }
    // Our version goes out before the partner's is parsed, so a partner whose version is turned
    // down below has still received ours.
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
    // An older partner is explained in a box, and the login thread waits here until a button is
    // pressed or the login is stopped. The caller still gets GreetingOld afterwards, whichever
    // button it was.
    if (result == login::GreetingOld) {
        RD_LOG(LogLevel::Error, L"Connect to Rondelmark 2 failed!");
        const CMessageBoxImpl box(rdshared::TextKey(L"IDS_CONNECT_TO_OLD_RONDELMARK_CAPTION"),
                                  rdshared::TextKey(L"IDS_CONNECT_TO_OLDER_RONDELMARK"), {1, 0, 0, 0});
        WaitForBoxAnswer(box.GetBox());
        return result;
    }
    // The received bytes are handed over with their length, as they need not end in a terminator,
    // and are cleaned before they reach the log.
    if (result != login::GreetingOk) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"CLoginClient::NegotiateVersionClient negotiation of protocol version failed, server "
                              L"version string = %1%") %
                   PartnerText(reinterpret_cast<const char*>(text.data.get()), text.length, login::GreetingLength));
        return result;
    }
    // The version is stored only for an accepted greeting; on each other path the parameters keep
    // their previous values.
    m_connectParam->PartnerMajorVersion = major;
    m_connectParam->PartnerMinorVersion = minor;
    return login::GreetingOk;
}

// Sends this side's information, then takes the very next command as the reply. Any other type, a
// partner notice included, gives false. A connection mode that does not match still gives true,
// because that error is only recorded here and reported by AuthenticateClient.
bool CLoginClient::ExchangeInformation()
{
    rdshared::CConnectParam& params = *m_connectParam;
    const std::shared_ptr<BCommand> info = MakeInfoCommand();
    // Read once, so that the mode sent to the partner and the mode its reply is compared with are
    // the same value.
    const uint32_t mode = params.GetConnectionMode();
    info->SetParamString(3, GetLocalizedWString(L"IDS_LNG"));
    info->SetParamU32(2, mode);
    info->SetParamU32(17, 10);
    if (mode == rdshared::CConnectParam::ModeRemoteControl)
        info->SetParamU32(12, params.ReplyValue28);
    // The user name is optional: without settings or with an empty name, parameter 5 is left out
    // of the command.
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        const std::wstring name = settings->GetString(rdshared::UserSettingsKeys::Meeting_UserName);
        if (!name.empty())
            info->SetParamString(5, name);
    }
    // Without a socket the option goes out as 0; the send below then decides whether the login
    // goes on.
    info->SetParamU8(19, m_socket ? m_socket->GetSessionOption() : 0);
    info->SetParamUInt64(23, 31);
    info->SetParamBool(13, true);
    if (!SendToPartner(*info, login::SendClassControllingInfo))
        return false;
    // No loop here: the exchange is strictly one command out and one in, so a partner that sends
    // something else first ends it.
    const std::shared_ptr<BCommand> reply = ReadFromPartner();
    if (!reply || reply->GetType() != login::CmdInfo)
        return false;

    // The flags and parameter 11 read as 0 unless present with their width; the rest only when
    // present with 4 bytes.
    rdshared::PartnerLoginInfo& partner = params.PartnerInfo;
    // This one flag drives both switches below, so participant synchronisation and the data
    // transceiver are on or off together.
    partner.Flag9 = cv::IsTrue(*reply, 9);
    // A partner in meetings runs the data transceiver on registered streams (the file box).
    params.ParticipantSynchronisation = partner.Flag9;
    params.DataTransceiver = partner.Flag9;
    partner.Value11 = reply->GetParamU32(11).value;
    partner.AsksRecordingConsent = cv::IsTrue(*reply, 22);
    // The bit is only ever added. A reply without flag 27 does not clear a bit that was set
    // before.
    if (cv::IsTrue(*reply, 27))
        params.SessionInformation.PartnerCapabilityFlags |= 8;
    // For this value and the two after it the length is tested, not the value: a 0 that was sent
    // is stored, while a missing parameter leaves the earlier value in place.
    if (const auto value = reply->GetParamU32(15); value.length)
        params.PartnerPlatform1 = value.value;
    if (const auto value = reply->GetParamU32(16); value.length)
        params.PartnerPlatform2 = value.value;
    if (const auto value = reply->GetParamU32(12); value.length)
        params.Outgoing.AnswerValue27 = value.value;
    // The partner does not choose what this side does: a mode other than the one asked for would
    // turn the session into something the user did not start.
    if (const auto named = reply->GetParamU32(14); named.length && named.value != mode) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"CLoginClient::ExchangeInformation: the partner named connection mode %1% for a "
                              L"connection in mode %2%") %
                   named.value % mode);
        // Only noted here. Returning true lets the login reach AuthenticateClient, which shows the
        // status and closes the socket before any proof of the password is made.
        m_modeProtocolError = true;
    }
    return true;
}

// Passed by RunSRP to the running method as its handler for other commands. True means the command
// was dealt with, and that includes a notice the limiter kept from being shown.
bool CLoginClient::OnAuthenticationCommand(const BCommand& command)
{
    // Both class and type have to match, so a command of another class that happens to use the
    // same type number is left to the caller.
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession ||
        command.GetType() != login::CmdPartnerNotice)
        return false;
    if (AdmitNotice())
        AuthenticateClientShowMessageBox(m_socket, command);
    return true;
}

// Each call counts against the limiter, so ask once per received notice. The limiter belongs to
// the login and not to one authentication, so a restart does not give the partner a fresh
// allowance.
bool CLoginClient::AdmitNotice()
{
    return m_partnerLimiter->Admit(L"partner notice", LogLevel::Info);
}

// Called when the partner has accepted the login and also when it announces its restart. In the
// second case the next login for the same PartnerText, if it has no password or token of its own,
// can find the record again in PrepareStatus.
void CLoginClient::RememberPassword(const PasswordStatus& status)
{
    const rdshared::OutgoingConnectionValues& outgoing = m_connectParam->Outgoing;
    const uint32_t type = outgoing.AuthenticationType;
    // All conditions must hold. With caching on and no connection file, type 7 is kept and type 3
    // is not; a null record is ignored.
    if (!status || !cv::Setting(rdshared::UserSettingsKeys::CachePasswords) ||
        !outgoing.ConnectionFileText.empty() || (type != 1 && type != 2 && type != 7))
        return;
    PasswordCache::Instance().Put(m_connectParam->PartnerText, status);
}

std::wstring CLoginClient::GetStoredContactPassword() const
{
    // The contacts list of this program keeps no computers with passwords yet.
    return {};
}

void CLoginClient::ClearPasswordCache() { PasswordCache::Instance().Clear(); }

// The lock covers the pointer, not the record's fields: the caller shares the record that the
// login thread goes on changing.
CLoginClient::PasswordStatus CLoginClient::GetPasswordStatus() const
{
    std::lock_guard lock(m_conversationLock);
    return m_passwordStatus;
}

// Returns a copy made under the lock, so the caller's text does not change when a later greeting
// arrives.
std::wstring CLoginClient::GetGreetingText() const
{
    std::lock_guard lock(m_conversationLock);
    return m_greetingText;
}

// Called on the other logins of a group by the one that was authenticated, hence from a foreign
// thread and under the lock.
void CLoginClient::SetQuickAccessNotified()
{
    std::lock_guard lock(m_lock);
    m_quickAccessNotified = true;
}

bool CLoginClient::IsQuickAccessNotified() const
{
    std::lock_guard lock(m_lock);
    return m_quickAccessNotified;
}

// A missing contacts root and an account ID of 0 both count as not signed in.
bool CLoginClient::IsAccountSignedIn()
{
    const auto root = ListRootInstance.Get();
    return root && root->GetLoggedInAccountID() != 0;
}

// Touches only m_password. The password in the status record is a separate value, which
// AnswerChallenge replaces through SetPassword.
void CLoginClient::WipeConnectionPassword() { WipePassword(m_password); }

// Turns the partner's reason code into what the user sees. The numbers belong to the protocol. A
// code without a case, such as 11, is still stored for GetRefusalReason but shows no status and
// writes no log line.
void CLoginClient::ShowAuthenticationRejection(uint32_t reason, std::optional<uint32_t> detail)
{
    {
        // The values are set before the status is shown, so whoever reacts to the status can
        // already read them. The block releases m_lock before the status and box calls below.
        std::lock_guard lock(m_lock);
        m_refusalReason = reason;
        m_refusalDetail = detail.value_or(0);
    }
    const std::wstring& partner = m_connectParam->PartnerText;
    // The partner text is cleaned and cut before it is logged. The lambda refers to locals of this
    // call and must not be kept beyond it.
    const auto denied = [&](const wchar_t* because) {
        RD_LOG(LogLevel::Error, boost::wformat(L"CLogin::AuthenticateClient() Connection to %1% denied, because %2%") %
                                    PartnerText(partner, kMaxPartnerTextLength) % because);
    };
    switch (reason) {
    case 1:
        // Whether a detail was sent decides, not its value: a detail of 0 shows the blocked text
        // with "0". The number is shown signed, so 0xFFFFFFFF appears as "-1". GetRefusalDetail
        // returns 0 both for no detail and for a detail of 0.
        if (detail)
            PartnersStatus(2, L"IDS_STATUS_AUTHENTICATION_BLOCKED", std::to_wstring(int32_t(*detail)));
        else
            PartnersStatus(2, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: NoIncomingOrBlocked");
        break;
    case 2:
        PartnersStatus(2, L"IDS_STATUS_AUTHENTICATION_NOLANCONNECTION");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: LAN connections disabled");
        break;
    case 3:
        PartnersStatus(2, L"IDS_STATUS_AUTHENTICATION_BLACKLISTED");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: blacklisted");
        break;
    // Reasons 4 and 5 show the same status. Reason 4 raises a notification that
    // NotifyQuickAccessRejected may hold back for a group of logins, while reason 5 always opens a
    // box.
    case 4:
        PartnersStatus(2, L"IDS_QUICK_ACCESS_REJECTED");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: smart access rejected");
        NotifyQuickAccessRejected();
        break;
    case 5:
        PartnersStatus(2, L"IDS_QUICK_ACCESS_REJECTED");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: smart access rejected");
        cv::ShowOkBox(GetLocalizedWString(L"IDS_QUICK_ACCESS_REJECTED"), L"IDS_BUDDY_PRESENTATION_QUICK");
        break;
    case 6:
        PartnersStatus(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        denied(L"remote Rondelmark is not visible");
        break;
    case 7:
        PartnersStatus(2, L"IDS_STATUS_INCOMPATIBLE");
        denied(L"remote version is incompatible");
        break;
    case 8:
        PartnersStatus(2, L"IDS_INCOMING_BLOCKED_DUE_MEETING");
        denied(L"there was running a hosted meeting");
        break;
    case 9:
        PartnersStatus(2, L"IDS_STATUS_MODE_NOT_SUPPORTED");
        RD_LOG(LogLevel::Error,
               boost::wformat(L"CLogin::AuthenticateClient() Connection to %1% denied, because %2% is not supported") %
                   PartnerText(partner, kMaxPartnerTextLength) % m_connectParam->GetConnectionMode());
        break;
    case 10:
        PartnersStatus(2, L"IDS_STATUS_MULTIPLE_CONNECTIONS");
        denied(L"remote Rondelmark ");
        break;
    case 12:
        PartnersStatus(2, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: connection rejected due to access control limitations");
        cv::ShowOkBox(GetLocalizedWString(L"IDS_STATUS_AUTHENTICATION_NOINCOMMING"), L"IDS_BUDDY_REMOTE_CONTROL_QUICK");
        break;
    case 13:
        PartnersStatus(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: buddy account verification failed");
        break;
    default:
        break;
    }
}

// Posts at most one notification from this login, and none when a login of the group was
// authenticated or when the number of other logins still registered does not fit the mode.
void CLoginClient::NotifyQuickAccessRejected()
{
    const rdshared::CConnectParam& params = *m_connectParam;
    if (IsQuickAccessNotified())
        return;
    std::size_t group = 0;
    // Counts the group's other logins; empty entries and this login itself are left out, so the
    // result does not depend on whether this one is still registered.
    for (const auto& other : rdshared::LoginRegistry::GetInstance()->FindGroup(params.GroupID))
        if (other && other.get() != this)
            ++group;
    const bool remoteControl = params.GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl;
    // Remote control notifies only when no other login of the group is left, the other modes only
    // when exactly one is. With two others registered, for example, neither kind notifies.
    if (group != (remoteControl ? 0u : 1u))
        return;
    auto data = std::make_shared<TrayNotificationData>();
    data->title = PartnerText(params.PartnerName, kMaxPartnerTextLength);
    data->message = GetLocalizedWString(remoteControl ? L"IDS_QUICK_ACCESS_RC_REJECTED" : L"IDS_QUICK_ACCESS_REJECTED");
    data->timeoutMilliseconds = cv::kNotificationMilliseconds;
    data->iconType = cv::kNotificationKind;
    data->flags = cv::kNotificationOptions;
    const auto window = MainWindowInstance.Get();
    if (!window)
        return;
    // The login thread does not own the window's thread, so the call is run or posted there. The
    // lambda holds its own reference to the data, which therefore outlives this function.
    CMainThreadCall::RunOrPost([window, data] { window->ShowNotification(data); });
}

// Shows a notice in one of two forms: a code from 1 to 4 selects localised texts, any other code
// falls back to the partner's own text in parameter 2. Callers ask AdmitNotice first; this method
// does not limit anything itself.
void CLoginClient::AuthenticateClientShowMessageBox(const std::shared_ptr<rdshared::CPseudoSocket>&,
                                                    const BCommand& command)
{
    if (command.GetType() != login::CmdPartnerNotice) {
        RD_LOG(LogLevel::Error,
               L"CLoginClient::AuthenticateClientShowMessageBox: Command is not of type RDCmdShowMessage");
        return;
    }
    struct Notice {
        const wchar_t* message;
        const wchar_t* status;
    };
    // The position is the partner's code minus 1, so code 3 selects the blocked-by-meeting entry
    // at index 2. New entries belong at the end; reordering would change the meaning of the codes.
    static constexpr Notice kNotices[] = {
        {L"IDS_PARTNER_NEW_MAJOR_VERSION_MAC", L"IDS_STATUS_INCOMPATIBLE"},
        {L"IDS_FT_NOGUIISRUNNING", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {L"IDS_INCOMING_BLOCKED_DUE_MEETING", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {L"IDS_STATUS_MSG_NOROUTE_Meeting_IncompatibleVersion", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
    };
    const uint32_t code = command.GetParamU32(1).value;
    // The lower bound matters: code 0, which is also what a missing parameter gives, would wrap
    // around in the unsigned subtraction and index far outside the table.
    if (code >= 1 && code <= std::size(kNotices)) {
        const Notice& notice = kNotices[code - 1];
        PartnersStatus(2, notice.status);
        const std::wstring message = GetLocalizedWString(notice.message);
        {
            // m_lock is held only for the assignment and is released before the box is shown.
            std::lock_guard lock(m_lock);
            m_partnerNotice = message;
        }
        cv::ShowOkBox(message, L"IDS_RONDELMARK_TITLE");
        return;
    }
    // The partner's own text: cut and without control characters before a box or the log shows it.
    const std::wstring text = PartnerText(command.GetParamString(2).value, kMaxPartnerTextLength);
    // Neither a known code nor any text: nothing is shown, and the previous notice stays stored.
    if (text.empty()) {
        RD_LOG(LogLevel::Error, L"CLoginClient::AuthenticateClientShowMessageBox: couldn't show messagebox, no "
                                L"messagetext provided");
        return;
    }
    // Unlike a coded notice, the partner's own text sets no status; it is logged, stored and shown
    // in a box.
    RD_LOG(LogLevel::Info, boost::wformat(L"CLoginClient::AuthenticateClientShowMessageBox: %1%") % text);
    {
        std::lock_guard lock(m_lock);
        m_partnerNotice = text;
    }
    cv::ShowOkBox(text, L"IDS_RONDELMARK_TITLE");
}

// Installs an SRP method for one exchange, runs it to its end on this thread and removes it again.
// Callers go on only with StepAuthenticated.
int CLoginClient::RunSRP(const std::wstring& password, const std::wstring& identity, bool withNotices)
{
    SetAuthenticationMethod(std::make_unique<rdauthentication::CAuthenticationSRP_Active>(password, identity));
    // Only the exchange with the identifier takes notices while it runs. The one the partner asks
    // for in an authenticate command gets an empty handler.
    const int result =
        withNotices ? RunAuthenticationMethod([this](const BCommand& command) { return OnAuthenticationCommand(command); })
                    : RunAuthenticationMethod({});
    // The method was built with the password, so it is not left installed once its result is
    // known.
    SetAuthenticationMethod(nullptr);
    return result;
}

// Returns a record that is never null, either the cached one for this partner or a new one, and
// then resets what belongs to a single login.
CLoginClient::PasswordStatus CLoginClient::PrepareStatus()
{
    rdshared::CConnectParam& params = *m_connectParam;
    const rdshared::OutgoingLoginValues& outgoing = params.OutgoingLogin;
    PasswordStatus status;
    // The cache is asked only when this login brings neither a token nor a password, so a password
    // given for this connection is never replaced by an older one.
    if (outgoing.TokenText.empty() && m_password.empty() && cv::Setting(rdshared::UserSettingsKeys::CachePasswords))
        status = PasswordCache::Instance().Find(params.PartnerText);
    if (status) {
        // The cached password is this connection's proof, unless the record uses the Windows login.
        if (status->WindowsLoginChosen != 1)
            params.OutgoingLogin.TakePassword = true;
        // A record cached under another connection mode keeps its password, but its access control
        // is taken afresh from this connection.
        if (status->Mode != params.GetConnectionMode()) {
            status->AccessControl = params.AccessControl;
            status->AccessControlMarker = -1;
            status->Mode = params.GetConnectionMode();
        }
    } else {
        status = std::make_shared<PasswordDialogStatus>();
        status->AccessControl = params.AccessControl;
        status->AccessControlMarker = -1;
        status->Mode = params.GetConnectionMode();
        // Without connection settings the Windows login is off; only LoginOption 2 turns it on.
        const bool windowsLogin = params.ConnectionSettings && params.ConnectionSettings->LoginOption == 2;
        status->WindowsLoginAllowed = windowsLogin ? 1 : 0;
        status->WindowsLoginChosen = windowsLogin ? 1 : 0;
        // A token text takes precedence over the password when both are given.
        status->SetPassword(outgoing.TokenText.empty() ? m_password : outgoing.TokenText);
        status->PasswordPrompt = true;
    }
    // A cached record may still carry the prompt text and the retry mark of an earlier login; they
    // are cleared so the first prompt does not look like a repeated one.
    status->PromptText.clear();
    status->Retry = false;
    status->EmptyPasswordText = GetLocalizedWString(L"IDS_EMPTYPASSWORD");
    // Comes after both branches, so it also empties a password that was just taken from the cache.
    if (params.SpecialPartner)
        status->SetPassword({});
    status->GreetingText = GetGreetingText();
    if (params.Outgoing.AuthenticationType == 1 && status->Password.empty() && IsAccountSignedIn()) {
        std::wstring stored = GetStoredContactPassword();
        if (!stored.empty()) {
            status->SetPassword(std::move(stored));
            params.Outgoing.AuthenticationType = 7;
        }
    }
    return status;
}

// Runs on the login thread until there is an AuthResult. A recorded mode error ends it first, then
// comes the optional SRP exchange with the identifier, then the status record, and last the loop
// that hands each authenticate command to OnAuthenticate until it returns something other than
// Continue.
int CLoginClient::AuthenticateClient()
{
    RD_LOG(LogLevel::Info, L"CLoginClient::AuthenticateClient()");
    const rdshared::CGUIStateBeaconCommon beacon(8, 0, true);
    rdshared::CConnectParam& params = *m_connectParam;
    // Checked before any proof is made, so a partner that named another mode gets nothing derived
    // from the password. The status has already told the user, hence the quiet result.
    if (m_modeProtocolError) {
        Status(2, L"IDS_CONNECT_PROTOCOL_ERROR");
        if (m_socket)
            m_socket->Close(false);
        return AuthQuiet;
    }
    // Each challenge and SRP exchange costs this side a proof (and after a rejection a new
    // password); a real partner asks for a few per attempt and gives at most five attempts.
    uint32_t proofs = 0;
    // The identity is the support session ID as decimal text. This exchange counts as a proof too,
    // so 63 of the 64 allowed ones remain for the loop. A login that restores a session skips it.
    if (params.Outgoing.IdentifierFlags != 0 && params.RestoreSessionToken == 0) {
        ++proofs;
        const int result = RunSRP(m_password, std::to_wstring(static_cast<uint32_t>(params.SupportSessionID.GetNumber())), true);
        // A refusal is kept apart from a failure, because the two are different results for the
        // caller. A success is not the end: the partner's authenticate commands still follow.
        if (result != rdauthentication::StepAuthenticated)
            return result == rdauthentication::StepRefused ? AuthRefused : AuthFailed;
    }
    const PasswordStatus status = PrepareStatus();
    {
        // The record must be in place before the loop: OnAuthenticate and AnswerChallenge fetch it
        // through GetPasswordStatus, and AnswerChallenge uses it without a null check.
        std::lock_guard lock(m_conversationLock);
        m_passwordStatus = status;
    }
    // The partner may send any number of notices and other commands: each is read, but only a few
    // of them are logged, the rest counted in one summary.
    rdhelper::LogRepeatLimiter& limiter = *m_partnerLimiter;
    for (;;) {
        SetAuthenticationMethod(nullptr);
        if (IsStopped()) {
            // A partner that refuses and ends the session at once: its notice and refusal, here
            // already, still say why. Nothing else is answered once stopped.
            std::shared_ptr<BCommand> queued;
            // Only a notice, or an authenticate command with a reason, is still taken. After a
            // notice the loop comes back here, so a notice followed by a refusal are both shown;
            // anything else ends the login as failed.
            if (m_socket && m_socket->Receive(queued, false) == rdshared::CGeneralSocket::Received && queued &&
                (queued->GetType() == login::CmdPartnerNotice ||
                 (queued->GetType() == login::CmdAuthenticate && queued->GetParamU32(cv::ParamReason).length))) {
                if (queued->GetType() == login::CmdPartnerNotice) {
                    if (AdmitNotice())
                        AuthenticateClientShowMessageBox(m_socket, *queued);
                    continue;
                }
                // Needs no test for Continue: the command carries a reason, so OnAuthenticate
                // returns at the latest in its reason branch, before a proof could be made.
                return OnAuthenticate(*queued, proofs);
            }
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: terminated");
            return AuthFailed;
        }
        const std::shared_ptr<BCommand> command = ReadFromPartner();
        if (!command) {
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: Read failed");
            return AuthFailed;
        }
        // Handled ahead of the type check below, since a notice may arrive between any two
        // authenticate commands. It does not count as a proof.
        if (command->GetType() == login::CmdPartnerNotice) {
            if (AdmitNotice())
                AuthenticateClientShowMessageBox(m_socket, *command);
            continue;
        }
        if (command->GetType() != login::CmdAuthenticate) {
            RD_LOG_LIMITED(limiter, L"expected RDCmdAuthenticate", LogLevel::Error,
                           boost::wformat(L"Login.AuthenticateClient: expected RDCmdAuthenticate, received %1%") %
                               unsigned(command->GetType()));
            continue;
        }
        if (const int result = OnAuthenticate(*command, proofs); result != cv::Continue)
            return result;
    }
}

// The order of the checks is the priority when a command carries several parameters: restart,
// denied restart, refusal, verdict, and only then a request for a proof. A command with both a
// reason and a positive verdict is therefore a refusal.
int CLoginClient::OnAuthenticate(const BCommand& command, uint32_t& proofs)
{
    rdshared::CConnectParam& params = *m_connectParam;
    // Cleared for every command, so the mark describes only the latest one.
    params.OutgoingLogin.Rejected = false;
    const PasswordStatus status = GetPasswordStatus();
    // The record is remembered although no verdict has come, because the connection is made anew
    // after the restart. The quiet flag matters only together with the restart flag.
    if (cv::IsTrue(command, cv::ParamRestart)) {
        RememberPassword(status);
        return cv::IsTrue(command, cv::ParamQuietRestart) ? AuthQuiet : AuthRestart;
    }
    if (cv::IsTrue(command, cv::ParamRestartDenied))
        return AuthRestartDenied;
    if (const auto reason = command.GetParamU32(cv::ParamReason); reason.length) {
        params.OutgoingLogin.Rejected = true;
        const auto detail = command.GetParamU32(cv::ParamReasonDetail);
        // A missing detail is passed on as no value and not as 0, since the status text depends on
        // that difference.
        ShowAuthenticationRejection(reason.value, detail.length ? std::optional<uint32_t>(detail.value) : std::nullopt);
        return AuthRefused;
    }
    // Presence is tested first because 0 is itself a verdict. Any other value, 1 or 2 alike, means
    // authenticated.
    if (const auto verdict = command.GetParamU32(cv::ParamResult); verdict.length) {
        if (verdict.value == 0) {
            RD_LOG(LogLevel::Info, L"Login.AuthenticateClient: not authenticated");
            Status(2, L"IDS_STATUS_AUTHENTICATIONREJECTED");
            return AuthRefused;
        }
        // Marks every login client found in the group, so that a later refusal of one of them
        // stays without a notification. Registered logins of another type fail the cast and are
        // skipped.
        if (params.GroupFlag && !IsQuickAccessNotified())
            for (const auto& login : rdshared::LoginRegistry::GetInstance()->FindGroup(params.GroupID))
                if (const auto client = std::dynamic_pointer_cast<CLoginClient>(login))
                    client->SetQuickAccessNotified();
        RememberPassword(status);
        return AuthOk;
    }
    const bool srp = cv::IsTrue(command, cv::ParamSrpFollows);
    // A command with neither an SRP request nor a challenge is not counted; it goes on to
    // AnswerChallenge, which ends the login over the empty challenge.
    if (srp || command.GetParam(cv::ParamChallenge).length != 0) {
        // Counted before the work is done: the 64th proof is still answered, the 65th request ends
        // the login.
        if (++proofs > kMaxProofsPerLogin) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"Login.AuthenticateClient: the partner asked for more than %1% proofs; login "
                                  L"ended") %
                       kMaxProofsPerLogin);
            return AuthFailed;
        }
    }
    // An SRP request wins over a challenge in the same command. In a meeting the meeting password
    // is proved, otherwise the connection password.
    if (srp) {
        const bool meeting = params.GetConnectionMode() == rdshared::CConnectParam::ModeMeeting;
        const std::wstring& password = meeting ? params.Outgoing.MeetingPassword : m_password;
        // The partner's verdict follows, but it proves nothing of the partner: a proof this side
        // could not make fails the login whatever the partner says next.
        if (RunSRP(password, command.GetParamString(cv::ParamSrpIdentity).value, false) !=
            rdauthentication::StepAuthenticated) {
            RD_LOG(LogLevel::Error, L"Login.AuthenticateClient: SRP exchange failed");
            return AuthFailed;
        }
        return cv::Continue;
    }
    return AnswerChallenge(command);
}

// Answers one challenge. A retry first fetches a new password, then the hashes are started from
// the challenge, and the answer carries either the token text or the digests. Continue means the
// answer was sent and the partner's next command decides.
int CLoginClient::AnswerChallenge(const BCommand& challenge)
{
    rdshared::CConnectParam& params = *m_connectParam;
    rdshared::OutgoingLoginValues& outgoing = params.OutgoingLogin;
    const PasswordStatus status = GetPasswordStatus();
    const rdhelper::ByteArrayTuple bytes = challenge.GetParam(cv::ParamChallenge);
    if (bytes.length == 0) {
        RD_LOG(LogLevel::Error, L"Login.AuthenticateClient: zero sized challenge parameter");
        return AuthFailed;
    }
    // The parameter's presence alone means that the last password was rejected. That password is
    // wiped before the prompt, so it cannot be used again if the user gives no new one.
    if (challenge.HasParam(cv::ParamRetry)) {
        status->Retry = true;
        WipeConnectionPassword();
        const std::wstring key = cv::RetryKey(challenge.GetParamU32(cv::ParamRetryKind).value);
        status->PromptText = GetLocalizedWString(key);
        // The password prompt fills the record; without an answer the login ends.
        std::optional<std::wstring> next = m_retry ? m_retry(key) : std::nullopt;
        // No value, or no password source at all, ends the login. An empty string is a value and
        // is accepted as the new password.
        if (!next)
            return AuthFailed;
        status->SetPassword(std::move(*next));
        // Makes the step below copy the new password from the record to m_password, which was
        // wiped above.
        outgoing.TakePassword = true;
    }
    // A clear lowest bit selects the Windows login: level 6 does, level 5 does not, and a missing
    // level changes nothing. It must stay ahead of the password step below, which looks at
    // WindowsLoginChosen.
    if (const auto level = challenge.GetParamU32(cv::ParamAccessLevel); level.length && (level.value & 1) == 0) {
        status->WindowsLoginAllowed = 1;
        status->WindowsLoginChosen = 1;
        status->PasswordPrompt = false;
    }
    status->PartnerOption = cv::IsTrue(challenge, cv::ParamPartnerOption);

    // All proofs begin with the challenge bytes. The copies are taken right after those and before
    // anything else is added, so each proof can be continued and finished on its own.
    const rdhelper::HashHandle first = rdhelper::CreateMD5();
    rdhelper::HashUpdate(first, bytes.data.get(), bytes.length);
    const rdhelper::HashHandle token = rdhelper::HashClone(first);
    const rdhelper::HashHandle additional = rdhelper::HashClone(first);

    // The flag is cleared whether or not the password is taken, because the exchange is evaluated
    // first. With the Windows login chosen m_password stays as it is.
    if (std::exchange(outgoing.TakePassword, false) && status->WindowsLoginChosen != 1)
        m_password = status->Password;
    // Tested before an answer is built, so a login set up for nearby access never answers a plain
    // challenge.
    if (params.NearbyAccess.Enabled) {
        RD_LOG(LogLevel::Error, L"Login.AuthenticateClient: target did not support nearby access");
        return AuthFailed;
    }
    uint32_t kind = cv::AnswerPlain;
    // A meeting needs its password; without one no answer is sent. It is added after the
    // challenge, in the order in which the digest takes its input.
    if (params.GetConnectionMode() == rdshared::CConnectParam::ModeMeeting) {
        if (params.Outgoing.MeetingPassword.empty())
            return AuthFailed;
        rdhelper::HashUpdateString(first, params.Outgoing.MeetingPassword);
        kind = cv::AnswerMeetingPassword;
    }

    BCommand answer(login::CmdAuthenticate, BCommand::ClassSession);
    // The token text goes out in place of the digests, and the hashes prepared above are then
    // dropped unfinished.
    if (!outgoing.TokenText.empty()) {
        answer.SetParamString(cv::ParamToken, outgoing.TokenText);
        answer.SetParamU32(cv::ParamAnswerKind, cv::AnswerToken);
    } else {
        // Kind 3 tells the partner that the digest includes the meeting password, kind 0 that it
        // does not.
        answer.SetParamU32(cv::ParamAnswerKind, kind);
        uint32_t length = 0;
        const std::shared_ptr<uint8_t[]> digest = rdhelper::HashFinal(first, length);
        answer.SetParam(cv::ParamResponse, digest.get(), static_cast<int32_t>(length));
        // The incoming side checks each proof against the challenge and its own copy of the secret.
        if (params.RestoreSessionToken != 0) {
            // The token is hashed as decimal text, so 1234 adds the characters "1234". The
            // exchange sets it to 0, so it serves for one answer only and a later challenge gets
            // no parameter 16.
            rdhelper::HashUpdateString(token, std::to_wstring(std::exchange(params.RestoreSessionToken, 0u)));
            const std::shared_ptr<uint8_t[]> proof = rdhelper::HashFinal(token, length);
            answer.SetParam(cv::ParamTokenResponse, proof.get(), static_cast<int32_t>(length));
        }
        if (!outgoing.SecondChallengeText.empty()) {
            // The text can be wiped at once, because the hash has already taken it in and
            // HashFinal needs nothing but the hash's own state.
            rdhelper::HashUpdateString(additional, outgoing.SecondChallengeText);
            WipePassword(outgoing.SecondChallengeText);
            const std::shared_ptr<uint8_t[]> proof = rdhelper::HashFinal(additional, length);
            answer.SetParam(cv::ParamAdditionalResponse, proof.get(), static_cast<int32_t>(length));
        }
    }
    // A successful send says nothing about the password. The loop in AuthenticateClient reads on
    // for the verdict, a refusal or another challenge with the retry mark.
    if (!SendToPartner(answer, login::SendClassLogin))
        return AuthFailed;
    return cv::Continue;
}

} // namespace rdgui
