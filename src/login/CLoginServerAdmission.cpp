// The incoming login's admission checks, the account-claim check and the connection warning.
#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "crypto/HmacProtectedCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "login/BlackWhiteListReadOnly.h"
#include "session/CConnectParam.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "login/LoginProtocol.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <atomic>

namespace rdshared {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace admission {

// The label number of the connection is appended to this text, so the request's first parameter
// differs from one connection to the next.
constexpr const char* kVerificationLabel = "RDCmdInfoBeforeAuthentication";
// The account service's check of a login token (class 26): request 9, answer 10.
constexpr uint8_t kClassAccountToken = 26;
constexpr uint8_t kTokenCheckRequest = 9;
constexpr uint8_t kTokenCheckAnswer = 10;
// The report of a partner whose connection warning the user declined (class 27, type 1).
constexpr uint8_t kClassPartnerReport = 27;
constexpr uint8_t kPartnerReport = 1;
// Deadlines of the account-token checks in the process-wide timed callbacks.
constexpr int32_t kGroupAccountVerification = 14;

bool IsVersion50OrNewer(const CConnectParam& params)
{
    return params.PartnerMajorVersion > login::InfoMinimumMajor ||
           (params.PartnerMajorVersion == login::InfoMinimumMajor && params.PartnerMinorVersion >= 0);
}

// One account-token check: its completion and its deadline both end the wait.
struct TokenCheck {
    // Carries the outcome as well as the wake-up: Signalled for an answer without a transport
    // error, Stopped for an error, TimedOut when the deadline expired or was cancelled.
    rdhelper::CEvent done{false};
    // Guards response, which the completion writes while the login thread may already have been
    // woken by the deadline.
    std::mutex lock;
    BCommand response;
};

// Ends the wait in ValidatePartnerBuddyLoginToken when the account service does not answer in
// time. That wait has no timeout of its own, so without this object a lost answer would hold the
// login thread for good.
class TokenCheckDeadline : public rdclientbase::CTimedCallbackBase {
public:
    // Holds the check weakly, so a deadline that outlives the login neither keeps the check's
    // memory nor touches a destroyed event.
    explicit TokenCheckDeadline(std::weak_ptr<TokenCheck> check) : m_check(std::move(check)) {}
    void OnTimeout() override
    {
        if (const auto check = m_check.lock())
            check->done.Set(rdhelper::CEvent::TimedOut, true);
    }
    // A cancelled deadline has to wake the waiter too, because nothing else would bound the wait
    // afterwards. The check then counts as failed.
    void OnCancel() override { OnTimeout(); }

private:
    std::weak_ptr<TokenCheck> m_check;
};

} // namespace admission

// Sends the partner the optional notice first, then the refusal, and sets the local status last.
// It does not end the login itself: each caller here returns false right after it or after its log
// line.
void CLoginServer::Refuse(uint32_t reason, uint32_t notice, const wchar_t* noticeKey, const wchar_t* statusKey)
{
    // With notice 0 noticeKey is not looked at, which is why callers may pass nullptr for it. With
    // any other code it has to name a text, since the notice carries the code in parameter 1 and
    // the text in parameter 2.
    if (notice != 0) {
        BCommand partnerNotice(login::CmdPartnerNotice, BCommand::ClassSession);
        partnerNotice.SetParamU32(1, notice);
        partnerNotice.SetParamString(2, GetLocalizedWString(noticeKey));
        SendToPartner(partnerNotice);
    }
    BCommand refusal(login::CmdAuthenticate, BCommand::ClassSession);
    refusal.SetParamU32(ParamRefusalReason, reason);
    SendToPartner(refusal);
    ToldPartnerWhy();
    SendStatusFailure(statusKey);
}

// Runs the checks in order, and the first one that fails decides which reason the partner gets.
// The checks on settings and connection values come first; the two that can block the login
// thread, the account service (12 seconds) and the window query (6 seconds), come last, so a
// connection refused on local grounds does not wait for them. True means admitted to
// authentication, not authenticated.
bool CLoginServer::CheckIfConnectionIsAllowed()
{
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::CheckIfConnectionIsAllowed()");
    const auto settings = UserSettingsInstance.Get();
    // Without settings or connection parameters nothing can be judged, so the connection is
    // denied; this path sends the partner no refusal.
    if (!settings || !m_connectParam)
        return false;
    CConnectParam& params = *m_connectParam;
    const uint32_t mode = params.GetConnectionMode();

    // The network side knows which sessions are meetings; a partner that asks for one elsewhere
    // would get the meeting's admission and authentication in place of its own.
    if (mode == CConnectParam::ModeMeeting && !params.Incoming.MeetingSession) {
        RD_LOG(rdhelper::LogLevel::Info,
               L"Login.CheckIfConnectionIsAllowed: partner asks for a meeting on a session that is none");
        Refuse(RefusedNotAccepted, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        return false;
    }
    // This module takes meetings and nothing else. Since the check above has already run, a
    // meeting that gets past here is one the network side announced.
    if (rdhelper::IsPelloquinModule() && mode != CConnectParam::ModeMeeting) {
        RD_LOG(rdhelper::LogLevel::Info, L"Incoming connection denied (Pelloquin)");
        Refuse(RefusedNotAccepted, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        return false;
    }
    // Sending files is judged by its own access right, whatever the connection mode; any value but
    // 0 denies it.
    if (rdhelper::IsFullHostOrOrvatineModule() && params.SendFileFlag &&
        RCAccessControlSettings::Load(RCAccessControlSettings::Server).getShareFilesWithMe() != 0) {
        RD_LOG(rdhelper::LogLevel::Info,
               L"CLogin::CheckIfConnectionIsAllowed: ShareFilesWithMe not allowed - incoming SendFile denied!");
        Refuse(RefusedSendFile, NoticeSendFileDenied, L"IDS_SENDFILE_INCOMING_DENIED",
               L"IDS_STATUS_AUTHENTICATIONREJECTED");
        return false;
    }
    // A legacy partner of a recent enough version gets through in one case: remote support without
    // the send-file flag. With the flag set, remote support is refused as well.
    if (params.IsLegacyPartner() && admission::IsVersion50OrNewer(params) &&
        (mode != CConnectParam::ModeRemoteSupport || params.SendFileFlag)) {
        SendControl(ControlLegacyPartner, 1);
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: Partners version of Rondelmark (%1%.%2%) cannot "
                              L"connect to this Rondelmark") %
                   params.PartnerMajorVersion % params.PartnerMinorVersion);
        Refuse(RefusedVersion, NoticeNewMajorVersion, L"IDS_PARTNER_NEW_MAJOR_VERSION", L"IDS_STATUS_INCOMPATIBLE");
        return false;
    }
    // The flag is set before the admission runs; here it is turned into a refusal with its own
    // notice.
    if (m_videoChatRefused) {
        RD_LOG(rdhelper::LogLevel::Info,
               L"Login.CheckIfConnectionIsAllowed: Incoming video chat was blocked due to uncompatible client");
        Refuse(RefusedVersion, NoticeVideoChat, L"IDS_INCOMING_BLOCKED_VIDEOCHAT", L"IDS_STATUS_AUTHENTICATIONFAILED");
        return false;
    }
    // File transfer needs an interface process on this side. The check stands before the window
    // query because that query is skipped when there is no GUI peer, and the connection would then
    // be admitted.
    if (mode == CConnectParam::ModeFileTransfer && !HasGuiPeer() && admission::IsVersion50OrNewer(params)) {
        Refuse(RefusedNotVisible, NoticeNoInterface, L"IDS_FT_NOGUIISRUNNING", L"IDS_STATUS_AUTHENTICATIONREJECTED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login: connection not allowed, rd not visible");
        return false;
    }
    if (mode == CConnectParam::ModeRemoteControl && !CanShowScreen()) {
        Refuse(RefusedNotVisible, NoticeNoScreen, L"IDS_NO_SCREEN_TO_SHOW", L"IDS_STATUS_AUTHENTICATIONREJECTED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login: connection not allowed, no screen to show");
        return false;
    }

    // Level 0 denies every incoming connection further down, meetings included. Other values are
    // not judged here; one that differs from the usual 5 is just logged.
    const int32_t level = settings->GetInt(keys::kSecurity_Security_Limit_Authentication_Level);
    if (level != AccessUsual)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: Security Access Level is %1%") % level);
    // Set when the access settings would let a partner see or control the desktop, access on the
    // login screen is not enabled and no GUI stands behind this process. Access type 1 counts, and
    // type 3 does if its view-desktop right is 1: type 3 with the right at 2 leaves the limit off.
    bool loginScreenLimit = false;
    const int32_t accessType = settings->GetInt(keys::kAccessControl_AC_Server_AccessControlType);
    if ((accessType == 1 ||
         (accessType == 3 && settings->GetInt(keys::kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop) == 1)) &&
        !settings->GetBool(keys::kACFullAccessOnLoginScreen) && !HasGuiPeer()) {
        // A process that is the GUI itself has no GUI peer to find, so it is exempt. Without an
        // IPC object the process type is unknown and the limit applies.
        const auto ipc = InterProcessSharedInstance.Get();
        loginScreenLimit = !(ipc && ipc->GetOwnProcessType() == InterProcessBase::ProcessTypeGUI);
    }
    const bool meeting = mode == CConnectParam::ModeMeeting;
    // Meetings do not depend on the accept-incoming setting but have a right of their own, which
    // must be 0. With accept-incoming off, level 5 and that right at 0, a meeting passes while
    // remote control is refused.
    if ((!settings->GetBool(keys::kSecurity_AcceptIncoming) && !meeting) || level == 0 || loginScreenLimit ||
        (meeting && settings->GetInt(UserSettingsKeys::AccessControl_Meeting_AC_Custom_HostAMeetingAccess) != 0)) {
        Refuse(RefusedNotAccepted, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONFAILED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login.CheckIfConnectionIsAllowed: incoming connections denied");
        return false;
    }
    if (params.DirectLAN && !settings->GetBool(keys::kGeneral_DirectLAN)) {
        Refuse(RefusedDirectLAN, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONFAILED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login.CheckIfConnectionIsAllowed: DirectLANConnections not accepted");
        return false;
    }
    // A direct LAN caller's partner ID is its own word, which nothing on the LAN vouches for: only
    // the verified account and company entries can name it.
    const uint32_t listedPartnerID = params.DirectLAN ? 0 : params.PartnerID;
    // The account and company IDs are still the partner's claims at this point, or 0 without a
    // token. Passing the list therefore admits nobody by itself: the token check that follows must
    // succeed too, and it has to stay in the chain for the list's account entries to mean
    // anything.
    if (!rdhelper::IsPelloquinModule() && !rdhelper::IsOrvatineModule() &&
        !BlackWhiteListReadOnly().IsAllowed(mode, listedPartnerID, GetTokenAccountId(), params.PartnerName,
                                             GetTokenCompanyId())) {
        Refuse(RefusedListed, 0, nullptr, L"IDS_STATUS_AUTHENTICATION_BLACKLISTEDSERVER");
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: Partner %1% (%2%) %3%") % params.PartnerID %
                   rdclientbase::HelperFuncs::LogField(params.PartnerName, CConnectParam::kMaxLogFieldLength) %
                   (settings->GetBool(keys::kUseWhitelist) ? L"not whitelisted" : L"blacklisted"));
        return false;
    }
    if (!ValidatePartnerBuddyLoginToken()) {
        Refuse(RefusedAccount, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONREJECTED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login: connection not allowed, buddy account verification failed");
        return false;
    }

    // Without a GUI peer there is no window to ask about, so the connection is admitted on the
    // checks above.
    if (!HasGuiPeer())
        return true;
    BCommand query(IpcLoginState, login::IpcClassControl);
    query.SetParamU32(1, LoginStateVisibilityQuery);
    const auto ipc = InterProcessSharedInstance.Get();
    query.SetParamU32(2, ipc ? ipc->GetOwnProcessType() : 0);
    // Blocks the login thread until OnGuiAnswer delivers or the time runs out. No answer, an
    // answer without the visibility parameter and an explicit false all end in the same refusal
    // below.
    const std::shared_ptr<BCommand> answer = AskGui(query, kVisibilityQuerySeconds, false);
    if (answer) {
        const auto visible = answer->GetParamBool(ParamWindowVisible);
        if (visible.length && visible.value)
            return true;
    } else {
        RD_LOG(rdhelper::LogLevel::Error, L"Login.CheckIfConnectionIsAllowed: GUI check timed out or cancelled");
    }
    // The network side is told separately, since the refusal that follows goes to the partner.
    SendControl(ControlNotVisible, 1);
    Refuse(RefusedNotVisible, 0, nullptr, L"IDS_STATUS_AUTHENTICATIONREJECTED");
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"Login.CheckIfConnectionIsAllowed: Incoming connection from %1% denied, because Rondelmark "
                          L"is not visible") %
               params.PartnerID);
    return false;
}

// Compares the account the partner claims with the one in its token and, if the block or allow
// list has account or company entries, has the account service confirm the token. True does not
// imply a verified account: several paths pass without asking the service, and they leave
// VerifiedAccountID untouched. Code that needs a proven account must look at that field, not at
// this result.
bool CLoginServer::ValidatePartnerBuddyLoginToken()
{
    const CConnectParam& params = *m_connectParam;
    const rdencrypt::HmacProtectedCommand* token = m_partnerAccountToken.get();
    // In these modules a claim without a token passes, and a token is checked locally: it must be
    // valid and name the claimed account. The service is not asked.
    if (rdhelper::IsPelloquinModule() || rdhelper::IsOrvatineModule()) {
        if (!token)
            return true;
        return token->IsValid() && token->GetAccountId() == m_claimedAccountId;
    }
    // Without a token, claiming no account (ID 0) is fine. A nonzero claim passes just for a
    // meeting partner of major version 9 or lower, and then only while the list has no account or
    // company entries that the unproven claim could affect. Version 10 with the same claim is
    // refused.
    if (!token) {
        if (m_claimedAccountId == 0)
            return true;
        if (params.GetConnectionMode() == CConnectParam::ModeMeeting && params.PartnerMajorVersion <= 9)
            return !BlackWhiteListReadOnly().HasAccountOrCompanyEntries();
        return false;
    }
    if (!token->IsValid()) {
        RD_LOG(rdhelper::LogLevel::Error, L"Login.CheckIfConnectionIsAllowed: buddy login token invalid");
        return false;
    }
    // The claim comes from the partner's information and the other ID from the token, so a valid
    // token of a different account does not help the partner.
    if (token->GetAccountId() != m_claimedAccountId) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: partner says account ID is %1%, but is actually %2%") %
                   m_claimedAccountId % token->GetAccountId());
        return false;
    }
    // With no account or company entries the answer of the service would decide nothing in the
    // list, so the round trip is saved.
    if (!BlackWhiteListReadOnly().HasAccountOrCompanyEntries())
        return true;

    BCommand request(admission::kTokenCheckRequest, admission::kClassAccountToken);
    // With label number 42 this gives RDCmdInfoBeforeAuthentication42, sent as 31 bytes without a
    // terminating zero.
    const std::string label = admission::kVerificationLabel + std::to_string(params.Incoming.LabelNumber);
    request.SetParam(1, label.data(), int32_t(label.size()));
    request.SetParamByteBuffer(3, token->GetMac(), true);
    request.SetParamByteBuffer(2, token->GetData(), true);

    // Shared between this function and the completion, because an answer can arrive after the
    // deadline has already let this function return. A local object would be gone by then.
    const auto check = std::make_shared<admission::TokenCheck>();
    // Logins can run at the same time and share one timer group, so each check needs its own
    // number; otherwise one login's Erase could remove the deadline of another.
    static std::atomic<int32_t> nextCheck{1};
    const int32_t id = nextCheck.fetch_add(1);
    // Registered before the request goes out, so the unlimited wait below is bounded even if the
    // completion is not called.
    rdclientbase::CTimedCallback::Global().Add(admission::kGroupAccountVerification, id,
                                               std::make_shared<admission::TokenCheckDeadline>(check),
                                               kAccountVerificationSeconds);
    // The response is stored before the event is set; the other way round the login thread could
    // wake up and read an empty command.
    SendSecureCommand(DestinationAccountService, request,
                      [check](const boost::system::error_code& error, const BCommand& response) {
                          {
                              std::lock_guard lock(check->lock);
                              check->response = response;
                          }
                          check->done.Set(error ? rdhelper::CEvent::Stopped : rdhelper::CEvent::Signalled, true);
                      });
    // Whichever comes first, completion or deadline, ends the wait. Anything but Signalled denies
    // the connection, so an unreachable service counts as a failed check.
    const int32_t outcome = check->done.Wait(rdhelper::CEvent::NoTimeout);
    rdclientbase::CTimedCallback::Global().Erase(admission::kGroupAccountVerification, id);
    if (outcome != rdhelper::CEvent::Signalled) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"Login.CheckIfConnectionIsAllowed: error receiving buddy provider response");
        return false;
    }
    BCommand response;
    {
        std::lock_guard lock(check->lock);
        response = check->response;
    }
    // The answer must have type 10, class 26 in one byte and a four-byte error code. The lengths
    // are tested so that a missing error parameter is not taken for error 0, which means success.
    const bool typeCorrect = response.GetType() == admission::kTokenCheckAnswer;
    const auto commandClass = response.GetParamU8(BCommand::ParamCommandClass);
    const bool classCorrect = commandClass.length == 1 && commandClass.value == admission::kClassAccountToken;
    const auto error = response.GetParamU32(1);
    const bool errorCorrect = error.length == 4;
    if (!typeCorrect || !classCorrect || !errorCorrect) {
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: buddy provider response sanity check failed, "
                              L"commandTypeCorrect=%1%, commandClassCorrect=%2%, errorParameterCorrect=%3%") %
                   typeCorrect % classCorrect % errorCorrect);
        return false;
    }
    if (error.value != 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Login.CheckIfConnectionIsAllowed: buddy provider error code %1%") % error.value);
        return false;
    }
    // Only now is the account more than the partner's word.
    m_connectParam->VerifiedAccountID = token->GetAccountId();
    return true;
}

// Returns true if the login may go on, either because no warning is due or because the user
// accepted it. It blocks for up to 300 seconds while the question is open.
bool CLoginServer::ShowConnectionWarningIfNecessary(uint32_t kind)
{
    const IncomingConnectionValues& incoming = m_connectParam->Incoming;
    // Every bit of kind must be in the mask. With mask 5, kind 4 asks the user and kind 2 passes
    // without a question. Kind 0 needs its own test, since it would match any mask.
    if (!incoming.HasWarningMask || kind == 0 || (incoming.WarningMask & kind) != kind)
        return true;
    BCommand request(IpcServerMessage, login::IpcClassControl);
    request.SetParamU32(1, ServerMessageConnectionWarning);
    // Here the question is put with onlyIfConnected set, unlike the visibility query.
    const std::shared_ptr<BCommand> answer = AskGui(request, kConnectionWarningSeconds, true);
    if (!answer) {
        // The network side asked for this warning: a login it cannot be shown for does not pass.
        RD_LOG(rdhelper::LogLevel::Error,
               L"CLoginServer::ShowConnectionWarningIfNecessary: warning could not be shown, login denied");
        SendControl(ControlConnectionWarning, WarningDeclined);
        return false;
    }
    const auto result = answer->GetParamU32(1);
    const auto other = answer->GetParamBool(2);
    // Both parameters are required; an incomplete answer denies the login and no control code is
    // sent for it.
    if (!result.length || !other.length)
        return false;
    // This flag changes what the network side is told, not the verdict. Result 1 with the flag set
    // sends code 3 and still lets the login go on; result 2 with it set sends code 3 and denies
    // it. Exactly one code goes out for each complete answer.
    if (other.value)
        SendControl(ControlConnectionWarning, WarningOtherAnswer);
    if (result.value == 1) {
        if (!other.value)
            SendControl(ControlConnectionWarning, WarningAccepted);
        return true;
    }
    // A plain decline is also reported, with the connection's label number and the partner's ID.
    // When the flag is set the login is denied without a report.
    if (!other.value) {
        SendControl(ControlConnectionWarning, WarningDeclined);
        BCommand report(admission::kPartnerReport, admission::kClassPartnerReport);
        report.SetParamU32(1, incoming.LabelNumber);
        report.SetParamU32(2, m_connectParam->PartnerID);
        // The verdict does not wait for the report, and a failure is just logged. The completion
        // captures nothing, so it may run after this login object is gone.
        SendSecureCommand(DestinationPartnerReport, report, [](const boost::system::error_code& error, const BCommand&) {
            if (error)
                RD_LOG(rdhelper::LogLevel::Warning,
                       boost::wformat(L"ECLoginServer::ShowConnectionWarningIfNecessary ScammerBlocked command error: "
                                      L"category %1% value %2%") %
                           rdhelper::Utf82WString(error.category().name()) % error.value());
        });
    }
    return false;
}

} // namespace rdshared
