/*
 * Takes a partner's join request through a chain of checks, asks the user in a message box, and
 * turns the click into an answer and, when accepted, a join. Some failed checks drop the request
 * without telling the asker, others send back a refusal code. A request that passes becomes a
 * PelloquinParticipantRequest, which the box's buttons hold until one is pressed; its callback
 * sends the answer first and starts the join afterwards. The open boxes and the replaceable links
 * share one State behind one mutex. Links are called and boxes closed only after that mutex is
 * released, because the code they reach may need it again.
 */
#include "gui/buddy/CInvitePartnerToSession.h"

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "core/Guid.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/MeetingVersion.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/buddy/PelloquinTexts.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/support/SessionManagerMeetingClient.h"
#include "ipc/InterProcessBase.h"
#include "session/AccessControlHelpers.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "session/MeetingAccessControl.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <compare>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;
namespace Keys = rdshared::UserSettingsKeys;

namespace invitepartner {
namespace {

constexpr const wchar_t* kReceivedContext = L"CInvitePartnerToSession::ReceivedPelloquinParticipantRequest: ";
constexpr const wchar_t* kRemoteControlTargetKey = L"IDS_REMOTECONTROL_PELLOQUIN_JOIN_TARGET_P1";
constexpr const wchar_t* kShareVideoKey = L"IDS_VIDEOCHAT_SHARE_VIDEO";
// Subject 1 of the meeting access control: joining a meeting.
constexpr uint32_t kSubjectJoinMeeting = 1;
// Without settings the box keeps the settings' own default.
constexpr uint32_t kFallbackTimeoutSeconds = 30;

// Every refusal, drop and bound a partner can provoke as often as it likes logs through here.
rdhelper::LogRepeatLimiter& Limiter()
{
    // Never destroyed: its summary must not run after the log is gone.
    static auto* const limiter =
        new rdhelper::LogRepeatLimiter([] { return std::wstring(L"CInvitePartnerToSession"); });
    return *limiter;
}

// The line argument is a fixed label for each kind of event; client IDs and other values that
// change from call to call belong in the text.
void LogLimited(const wchar_t* line, int level, const std::wstring& text)
{
    RD_LOG_LIMITED(Limiter(), line, level, text);
}

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

// A missing settings object reads as false for every key, so callers need no null check of their
// own.
bool SettingOn(const wchar_t* key)
{
    const auto settings = Settings();
    return settings && settings->GetBool(key);
}

// Each open question by the client that asked and its request ID: request IDs are unique only per
// sending process, and only the asker may withdraw its own.
struct QuestionKey {
    uint32_t clientId = 0;
    uint32_t requestId = 0;
    // Orders by clientId first and requestId second, which the map of open questions needs: {5, 2}
    // sorts before {6, 1}. A field added to this struct becomes part of the key at once.
    auto operator<=>(const QuestionKey&) const = default;
};

// The lock guards both fields. It is not recursive, so code holding it must not call Links(),
// SendPelloquinAnswer or anything else that takes it again.
struct State {
    std::mutex lock;
    CInvitePartnerToSession::Links links = CInvitePartnerToSession::Links::Defaults();
    std::map<QuestionKey, std::shared_ptr<IMessageBox>> open;
};

State& GetState()
{
    // Built on first use, with the default links already in place, so a request can be handled
    // before anyone calls SetLinks.
    static State state;
    return state;
}

// Returns a copy, so the caller runs a link after the lock is gone. A link may therefore call back
// into this class without a deadlock, and a SetLinks in the meantime does not pull the function
// away from under a running call.
CInvitePartnerToSession::Links Links()
{
    State& state = GetState();
    std::lock_guard held(state.lock);
    return state.links;
}

// Under the state's lock: forgets the boxes that are no longer shown.
void DropClosed(State& state)
{
    // A box can vanish without either button being pressed. Its entry would then go on using up
    // one of the places and make a repeated request look as if it were still being asked.
    std::erase_if(state.open, [](const auto& entry) { return !entry.second || !entry.second->IsShown(); });
}

// The meeting access control of this computer, as far as joining goes.
bool MayJoinMeetings()
{
    // The deny-all start matters: a value that loading the profile leaves untouched keeps its
    // deny-all setting. Only the value 0 counts as permission.
    MeetingAccessControl access(MeetingAccessControl::MeetingDenyAll);
    MeetingAccessControl::LoadLocalProfile(access);
    return access.GetValue(kSubjectJoinMeeting) == 0;
}

// The number of replacements must match the placeholders of the localized text, because
// boost::format throws on too many as well as too few. A text with only %1% given two names ends
// in the catch block: the error is logged and the caller gets an empty string.
std::wstring Localized(const std::wstring& key, const std::vector<std::wstring>& replacements)
{
    try {
        boost::wformat format(GetLocalizedWString(key));
        for (const std::wstring& replacement : replacements)
            format % replacement;
        return format.str();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CInvitePartnerToSession", e);
        return {};
    }
}

// The asker as this user knows it: the contact of the account the server named.
struct Asker {
    std::wstring displayName = CInvitePartnerToSession::kUnknownSender;
    std::wstring loginName = CInvitePartnerToSession::kUnknownSender;
    std::string pictureUrl;
    bool contact = false;
};

// Account 0 is not looked up and, like an account missing from the list, leaves both names at the
// unknown sender and contact at false. The display name is settled before the login because the
// login falls back to it: a contact shown as "Anna" without a login gets "Anna" for both.
Asker FindAsker(uint32_t accountId)
{
    Asker asker;
    const auto root = ListRootInstance.Get();
    const auto contact = root && accountId != 0 ? root->FindContact(accountId) : nullptr;
    if (!contact)
        return asker;
    asker.contact = true;
    if (std::wstring name = contact->GetDisplayName(); !name.empty())
        asker.displayName = std::move(name);
    if (std::wstring login = contact->GetBuddyLogin(); !login.empty())
        asker.loginName = std::move(login);
    else
        asker.loginName = asker.displayName;
    asker.pictureUrl = contact->GetPictureURL();
    return asker;
}

// The request's own value wins over the user's setting, and the limits apply to either. A request
// for 5 seconds gets 10 and one for 900 gets 300; with no value in the request a setting of 45
// stays 45, and without settings the result is 30.
uint32_t QuestionTimeout(const JoinRequest& request)
{
    uint32_t seconds = kFallbackTimeoutSeconds;
    if (request.timeoutSeconds) {
        seconds = *request.timeoutSeconds;
    } else if (const auto settings = Settings()) {
        const int32_t setting = settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout);
        // Zero and negative settings become 0 here and are then raised to the minimum of 10.
        // Casting -1 directly would give 4294967295, which the clamp would turn into the maximum
        // of 300 instead.
        seconds = setting > 0 ? uint32_t(setting) : 0;
    }
    // A partner's box must end: open for ever it would hold one of the few places.
    return std::clamp(seconds, CInvitePartnerToSession::kMinTimeoutSeconds, CInvitePartnerToSession::kMaxTimeoutSeconds);
}

} // namespace
} // namespace invitepartner

// One received request waiting for its user's answer, kept alive by the box's two buttons.
class CInvitePartnerToSession::PelloquinParticipantRequest
    : public std::enable_shared_from_this<PelloquinParticipantRequest> {
public:
    // Keeps its own copy of the request, since the box outlives the command it came from.
    // chatRunning is the state at the time of asking, so the answer follows the question the user
    // read even if a chat starts or ends while the box is open.
    PelloquinParticipantRequest(JoinRequest request, Sender sender, bool chatRunning)
        : m_request(std::move(request)), m_sender(sender), m_chatRunning(chatRunning),
          m_answerGuid(rdhelper::CreateGuidString(rdhelper::GuidBraced))
    {
    }

    void MessageBoxCallback(int button);
    // Built from the sender's client ID, not from the asker the request names, and so equal to the
    // key the withdrawal and repeat checks look up. For a request without its packet the client
    // part is 0.
    invitepartner::QuestionKey Key() const { return {m_sender.clientId, m_request.requestId}; }

private:
    void JoinRemoteControl() const;
    void JoinMeeting() const;

    const JoinRequest m_request;
    const Sender m_sender;
    const bool m_chatRunning;
    const std::wstring m_answerGuid;
    std::atomic<bool> m_answered{false};
};

// Ends in one of three ways: declined, accepted with a counter-invitation because a chat is
// running here, or accepted with a join. Any button other than the default one is a decline, which
// covers the count-down and the cancel button, as both are set to the alternate button.
void CInvitePartnerToSession::PelloquinParticipantRequest::MessageBoxCallback(int button)
{
    // The timer and the user may both press; only the first counts.
    if (m_answered.exchange(true))
        return;
    {
        // The place is freed before anything is sent. The block must end before
        // SendPelloquinAnswer, which locks the same mutex through Links(). Erasing is harmless
        // when a withdrawal or CloseQuestions has already removed the entry.
        invitepartner::State& state = invitepartner::GetState();
        std::lock_guard held(state.lock);
        state.open.erase(Key());
    }
    const bool accepted = button == IMessageBox::DefaultButton;
    RD_LOG(LogLevel::Info, boost::wformat(L"PelloquinParticipantRequest::MessageBoxCallback(): Answered messagebox with "
                                          L"%1% for meetingID %2%") %
                               (accepted ? L"Yes" : L"No") % m_request.meetingNumber);
    if (!accepted) {
        SendPelloquinAnswer(m_request.requestId, m_request.askerId, JoinAnswer::kDeclined, {});
        return;
    }
    // With a chat already running the roles turn round: the asker is invited into this chat, so
    // nothing is joined from here and the function ends.
    if (m_chatRunning) {
        SendPelloquinAnswer(m_request.requestId, m_request.askerId, JoinAnswer::kCounterInvited, m_answerGuid);
        if (const auto invite = invitepartner::Links().inviteToVideoChat)
            invite(m_request.askerId);
        return;
    }
    SendPelloquinAnswer(m_request.requestId, m_request.askerId, JoinAnswer::kAccepted, m_answerGuid);
    // A remote-control ID takes precedence over the kind of request. An accepted video chat
    // matches neither branch: the answer with its GUID is all that is sent from here.
    if (m_request.remoteControlId != 0)
        JoinRemoteControl();
    else if (!m_request.IsVideoChat())
        JoinMeeting();
}

void CInvitePartnerToSession::PelloquinParticipantRequest::JoinMeeting() const
{
    // The asker's meeting lets its joiners in by the meeting's own admission; without its number
    // there is nothing to join.
    const rdhelper::MeetingIdentifier meeting(m_request.meetingNumber);
    // The accepting answer has already gone out, so giving up here leaves only a log line and the
    // asker is not told.
    if (m_request.meetingNumber == 0 || meeting.GetNumber() <= 0) {
        RD_LOG(LogLevel::Warning, L"PelloquinParticipantRequest: the accepted invitation names no meeting to join");
        return;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"PelloquinParticipantRequest: joining the meeting %1%") % meeting.ToString());
    // An empty link and one that returns false are treated alike, as a join that did not start.
    const auto join = invitepartner::Links().joinMeeting;
    if (!join || !join(meeting))
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"PelloquinParticipantRequest: the join of the meeting %1% did not start") %
                   meeting.ToString());
}

void CInvitePartnerToSession::PelloquinParticipantRequest::JoinRemoteControl() const
{
    using rdshared::CConnectParam;
    // The target is the remote-control ID from the request, passed as decimal text, and not the
    // asker's client ID. The asker's ID travels separately in ConnectFinishedValue25, while the
    // connect texts and number are copied from the request unchanged.
    const auto params = CConnectParam::CreateForOutgoing(std::to_wstring(m_request.remoteControlId),
                                                         CConnectParam::ModeRemoteControl,
                                                         SessionManagerClient::getInstance());
    params->ThirdText = m_request.connectText;
    params->ConnectionValue = m_request.connectNumber;
    params->OutgoingLogin.SecondChallengeText = m_request.secondConnectText;
    params->MeetingFlag = true;
    params->ConnectFinishedValue25 = m_request.askerId;
    const auto beacon = std::make_shared<rdshared::CGUIStateBeaconCommon>(
        kBeaconKind, rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(int32_t(params->GetConnectionMode())),
        true);
    const auto connect = invitepartner::Links().connect;
    if (!connect || !connect(params, beacon))
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"PelloquinParticipantRequest: the remote-control join to %1% did not start") %
                   m_request.remoteControlId);
}

// Fills every link. The window, the session manager and the IPC link are looked up when a link is
// called, not when it is built, so this may run before they exist.
CInvitePartnerToSession::Links CInvitePartnerToSession::Links::Defaults()
{
    Links links;
    // No session of this program reports a video chat with remote participants yet.
    links.videoChatRunning = [] { return false; };
    links.inviteToVideoChat = [](uint32_t) {};
    links.connect = [](const std::shared_ptr<rdshared::CConnectParam>& params,
                       const std::shared_ptr<rdshared::CGUIStateBeaconCommon>& beacon) {
        const auto manager = SessionManagerMeetingClient::getInstance();
        return manager && manager->Connect(params, beacon);
    };
    links.joinMeeting = [](const rdhelper::MeetingIdentifier& meeting) {
        const auto window = MainWindowInstance.Get();
        return window && window->ConnectToPartner(meeting.ToString(), {}, CMainWindow::kModeMeeting);
    };
    // The caller gets no failure back: without an IPC link the answer is lost with a warning, and
    // an accepted join still goes ahead.
    links.send = [](BCommand& command) {
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            link->SendCommand(command, CBuddyClientSend::kMaskNetwork, {}, 0, false);
        else
            RD_LOG(LogLevel::Warning, L"CInvitePartnerToSession::SendPelloquinAnswer: no IPC link");
    };
    return links;
}

// Replaces the whole set, not single entries. A link left empty is allowed, since each caller
// tests it first: an empty videoChatRunning reads as no chat and an empty send sends nothing.
void CInvitePartnerToSession::SetLinks(Links links)
{
    invitepartner::State& state = invitepartner::GetState();
    std::lock_guard held(state.lock);
    state.links = std::move(links);
}

// The empty sender has consequences further on: the comparison of asker and sender is skipped, the
// box shows the unknown name, and the request is dropped if the user accepts messages from
// contacts only.
void CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(const BCommand& command)
{
    ReceivedPelloquinParticipantRequest(command, Sender{});
}

// Sorts the embedded command into join request, answer or neither, and drops the last with a log
// line. The sender is taken from the packet around the command, never from the command itself.
void CInvitePartnerToSession::ReceivedPartnerPacket(const BCommand& packet)
{
    const std::optional<PartnerPacket> read = PartnerPacket::Read(packet);
    if (!read) {
        invitepartner::LogLimited(L"unreadable packet", LogLevel::Warning,
                                  L"CInvitePartnerToSession::ReceivedPartnerPacket: a packet that does not read is "
                                  L"dropped");
        return;
    }
    const Sender sender{read->senderClientId, read->senderAccountId};
    if (read->command.GetType() == JoinRequest::kType) {
        ReceivedPelloquinParticipantRequest(read->command, sender);
        return;
    }
    // Of the messages to a client a partner may send only the join answer: the others speak for
    // the server.
    if (JoinAnswerMessage::IsJoinMessage(read->command)) {
        // What is passed on is a new command built from the fields that could be read, not the one
        // the partner sent.
        if (const std::optional<JoinAnswer> answer = JoinAnswerMessage::Unwrap(read->command))
            ReceivedPelloquinAnswer(answer->ToCommand(), sender.clientId);
        else
            invitepartner::LogLimited(L"unreadable answer", LogLevel::Warning,
                                      (boost::wformat(L"CInvitePartnerToSession::ReceivedPartnerPacket: the answer of "
                                                      L"client %1% does not read") %
                                       sender.clientId)
                                          .str());
        return;
    }
    invitepartner::LogLimited(L"foreign packet", LogLevel::Warning,
                              (boost::wformat(L"CInvitePartnerToSession::ReceivedPartnerPacket: a command of type %1% "
                                              L"from client %2% is dropped") %
                               unsigned(read->command.GetType()) % sender.clientId)
                                  .str());
}

// The order of the checks decides what the asker hears. Unreadable, marked, mismatched and
// non-contact requests are dropped without an answer, then come the checks that reply with a
// refusal code, and only then is a box created.
void CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(const BCommand& command, const Sender& sender)
{
    using invitepartner::kReceivedContext;
    using invitepartner::LogLimited;
    uint8_t missing = 0;
    const std::optional<JoinRequest> read = JoinRequest::Read(command, missing);
    if (!read) {
        LogLimited(L"request without parameter", LogLevel::Warning,
                   (boost::wformat(L"%1%a join request without parameter %2% is dropped") % kReceivedContext %
                    unsigned(missing))
                       .str());
        return;
    }
    const JoinRequest& request = *read;

    // A withdrawal is never answered and skips all later checks. Client 8 withdrawing its request
    // 3 looks up {8, 3} and so cannot close the box of client 7's request 3; an unknown key is
    // ignored.
    if (request.IsWithdrawal()) {
        std::shared_ptr<IMessageBox> box;
        {
            invitepartner::State& state = invitepartner::GetState();
            std::lock_guard held(state.lock);
            const auto found = state.open.find({sender.clientId, request.requestId});
            if (found != state.open.end()) {
                // The box is moved out of the map and closed after the lock is released. If
                // closing it led to MessageBoxCallback, that would wait for this same mutex.
                box = std::move(found->second);
                state.open.erase(found);
            }
        }
        if (box)
            box->Close();
        return;
    }
    // Any marker text at all drops the request, with neither an answer nor a log line.
    if (!request.ignoreMarker.empty())
        return;
    // The answer, its GUID, a counter-invitation and a remote-control join all go to the asker the
    // request names: when the server names the sender, the request must name that client, or the
    // box would show one account while another one is answered, invited or joined.
    if (sender.clientId != 0 && request.askerId != sender.clientId) {
        LogLimited(L"asker not the sender", LogLevel::Warning,
                   (boost::wformat(L"%1%the request of client %2% names client %3% as its asker and is dropped") %
                    kReceivedContext % sender.clientId % request.askerId)
                       .str());
        return;
    }

    const invitepartner::Asker asker = invitepartner::FindAsker(sender.accountId);
    if (!asker.contact && invitepartner::SettingOn(Keys::Buddy_OnlyPartnersSeeMeAndSendMessages)) {
        LogLimited(L"request of a non-contact", LogLevel::Warning,
                   (boost::wformat(L"%1%the request of account %2%, which is no contact, is dropped") %
                    kReceivedContext % sender.accountId)
                       .str());
        return;
    }
    {
        // A repeat of an open question is answered by the open box.
        invitepartner::State& state = invitepartner::GetState();
        std::lock_guard held(state.lock);
        // Must come before the lookup, or a repeat would be swallowed on behalf of a box that is
        // no longer shown. Once a question has been answered its key is gone, so the same request
        // sent again opens a new box.
        invitepartner::DropClosed(state);
        if (state.open.contains({sender.clientId, request.requestId}))
            return;
    }

    // Read once and used for the busy check, the wording and the later callback, so that all three
    // agree. It takes the state's lock through Links(), so it has to stay outside the locked
    // blocks.
    const bool chatRunning = IsVideoChatWithParticipantsRunning();
    PelloquinTexts texts;
    uint32_t refusal = 0;
    // For remote control only the access control counts; meeting versions and a running chat cause
    // no refusal.
    if (request.remoteControlId != 0) {
        texts = PelloquinTexts::RemoteControl();
        if (!AccessControlHelpers::IsConnectionModeAllowed(rdshared::CConnectParam::ModeRemoteControl)) {
            LogLimited(L"remote control not allowed", LogLevel::Warning,
                       std::wstring(kReceivedContext) +
                           L"joining the remote control is not allowed because of access control restrictions");
            refusal = JoinAnswer::kNotAllowed;
        }
    } else {
        texts = request.IsVideoChat() ? PelloquinTexts::VideoChat() : PelloquinTexts::Meeting();
        const bool allowed = invitepartner::MayJoinMeetings();
        if (!allowed)
            LogLimited(L"meeting not allowed", LogLevel::Warning,
                       std::wstring(kReceivedContext) +
                           L"joining a meeting is not allowed because of access control restrictions");
        // All three conditions are worked out before one is chosen, so the log can name several
        // reasons while the asker receives a single code.
        const bool compatible =
            rdhelper::AreMeetingVersionsCompatible(request.compatibility, rdhelper::kOwnMeetingVersionFlags);
        if (!compatible)
            LogLimited(L"meeting incompatible", LogLevel::Warning,
                       std::wstring(kReceivedContext) +
                           L"joining a meeting is not possible because of incompatible meeting versions");
        // A running chat alone does not refuse. Only this request kind is turned away as busy;
        // others go on to the box, which then offers to invite the asker.
        const bool busy = request.kind == JoinRequest::kKindVideoChatRunning && chatRunning;
        if (busy)
            LogLimited(L"video chat busy", LogLevel::Warning,
                       std::wstring(kReceivedContext) +
                           L"joining a video chat is not possible because there is already one running");
        // The first match wins, in the order incompatible, busy, not allowed. A request that is
        // both busy and not allowed is answered with kBusy, and 0 means the question may be asked.
        refusal = !compatible ? JoinAnswer::kIncompatible
                  : busy      ? JoinAnswer::kBusy
                  : !allowed  ? JoinAnswer::kNotAllowed
                              : 0;
    }
    if (refusal != 0) {
        SendPelloquinAnswer(request.requestId, request.askerId, refusal, {});
        return;
    }

    // A receiver account of 0 skips this check. Otherwise the account logged in here must match: a
    // request for account 12 is dropped without an answer while account 15 is logged in, and also
    // when there is no contacts list to ask.
    if (request.receiverAccountId != 0) {
        const auto root = ListRootInstance.Get();
        if (!root || root->GetLoggedInAccountID() != request.receiverAccountId) {
            LogLimited(L"receiver not verified", LogLevel::Error,
                       L"ShowJoinRequestMsgBox: Join request was not displayed because the receiver was not verified.");
            return;
        }
    }

    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    if (!views) {
        RD_LOG(LogLevel::Warning, L"CInvitePartnerToSession: no dialog views registered, the join question is not shown");
        return;
    }
    // Not stored in the state: the button handlers below are its lasting owners. It is created
    // before the box because it supplies the key for the map.
    const auto pending = std::make_shared<PelloquinParticipantRequest>(request, sender, chatRunning);
    std::shared_ptr<IMessageBox> box;
    {
        invitepartner::State& state = invitepartner::GetState();
        std::lock_guard held(state.lock);
        // Counting and inserting under one lock keeps the limit exact: with 7 boxes open this one
        // becomes the eighth, with 8 open no box is even created. CreateMessageBox runs with the
        // lock held, so it must not call back into functions that take it.
        if (state.open.size() < kMaxOpenQuestions && (box = views->CreateMessageBox()))
            state.open.emplace(pending->Key(), box);
    }
    // Also reached when the views return no box, so the asker hears busy in that case too.
    if (!box) {
        LogLimited(L"too many questions", LogLevel::Warning,
                   (boost::wformat(L"%1%%2% join questions are open, the request of client %3% is answered busy") %
                    kReceivedContext % kMaxOpenQuestions % sender.clientId)
                       .str());
        SendPelloquinAnswer(request.requestId, request.askerId, JoinAnswer::kBusy, {});
        return;
    }

    const bool videoChat = request.IsVideoChat();
    // The first matching case picks the wording. The number of names has to fit the text chosen: a
    // video chat confirmation takes the display name only, the other confirmations the login name
    // as well, and a mismatch would leave the message empty.
    std::wstring message;
    if (chatRunning)
        message = invitepartner::Localized(texts.askInvite, {asker.displayName});
    else if (request.counterInvitation)
        message = invitepartner::Localized(texts.askCounterInvite, {asker.displayName});
    else if (videoChat)
        message = invitepartner::Localized(texts.askConfirmation, {asker.displayName});
    else
        message = invitepartner::Localized(texts.askConfirmation, {asker.displayName, asker.loginName});
    // Accepting connects to the ID the asker chose: the user sees which.
    if (request.remoteControlId != 0)
        message += L"\n\n" + invitepartner::Localized(invitepartner::kRemoteControlTargetKey,
                                                      {std::to_wstring(request.remoteControlId)});
    const std::wstring title = videoChat ? GetLocalizedWString(texts.title)
                                         : invitepartner::Localized(texts.title, {asker.displayName});

    // A running chat decides before the kind of request does: a video chat request gets allow and
    // decline during a chat, but accept and cancel otherwise.
    const std::wstring acceptKey = chatRunning ? L"IDS_ALLOW" : videoChat ? L"IDS_ACCEPT" : L"IDS_JOIN";
    const std::wstring declineKey = chatRunning ? L"IDS_DECLINE" : L"IDS_CANCEL";
    box->SetTitle(title);
    box->SetMessage(message);
    // Each handler holds the pending request, so it lives as long as the box keeps its buttons.
    // The request holds no pointer back to the box, which would make a cycle that is never freed.
    box->SetButton(IMessageBox::DefaultButton, GetLocalizedWString(acceptKey),
                   [pending] { pending->MessageBoxCallback(IMessageBox::DefaultButton); }, kButtonFlags);
    box->SetButton(IMessageBox::AlternateButton, GetLocalizedWString(declineKey),
                   [pending] { pending->MessageBoxCallback(IMessageBox::AlternateButton); }, kButtonFlags);
    box->SetCategory(kBoxCategory);
    box->SetId(request.requestId);
    box->SetAccountId(sender.accountId);
    box->SetImageURL(asker.pictureUrl);
    box->SetIcon(kAccountPictureIcon);
    if (videoChat) {
        box->SetAdditionalCheckButtonTitle(GetLocalizedWString(invitepartner::kShareVideoKey));
        box->SetAdditionalCheckButtonState(invitepartner::SettingOn(Keys::VC_ShareVideo));
        box->SetSound(kVideoChatSound);
    }
    // Letting the time run out presses the alternate button, so a question nobody looks at is
    // answered as declined.
    box->SetTimer(invitepartner::QuestionTimeout(request), IMessageBox::AlternateButton);
    box->SetCancelButton(IMessageBox::AlternateButton);
    // A partner's question: no key meant for another window answers it.
    box->SetFocusButton(IMessageBox::NoButton);
    box->SetBlockedForRemoteInput(true);
    // Shown only once texts, buttons and timer are set. The message-box handler is optional and
    // gets the box afterwards.
    box->Show();
    if (const auto handler = MessageBoxHandlerInstance.Get())
        handler->AddMessageBox(box);
}

void CInvitePartnerToSession::ReceivedPelloquinAnswer(const BCommand& answer)
{
    JoinRequestSending::ReceivedPelloquinAnswer(answer);
}

void CInvitePartnerToSession::ReceivedPelloquinAnswer(const BCommand& answer, uint32_t senderClientId)
{
    JoinRequestSending::ReceivedPelloquinAnswer(answer, senderClientId);
}

// Wraps the code and text into a message from this client to the asker. Callers pass the answer
// GUID as text when accepting or counter-inviting and an empty text when refusing. Must not be
// called with the state's lock held, and a failed send is not reported.
void CInvitePartnerToSession::SendPelloquinAnswer(uint32_t requestId, uint32_t askerId, uint32_t code,
                                                  const std::wstring& text)
{
    BCommand message = JoinAnswerMessage::Wrap(JoinAnswer{requestId, code, text}, CBuddyClientSend::GetOwnHalvornId(),
                                               askerId);
    message.SetParamU32(CBuddyClientSend::kParamDeliveryMode, CBuddyClientSend::kDeliveryMaster);
    if (const auto send = invitepartner::Links().send)
        send(message);
}

// With the default links this is false, so the busy refusal and the counter-invitation happen only
// after SetLinks has installed another function.
bool CInvitePartnerToSession::IsVideoChatWithParticipantsRunning()
{
    const auto running = invitepartner::Links().videoChatRunning;
    return running && running();
}

// Counting also cleans up: entries whose box is no longer shown are removed from the map first.
std::size_t CInvitePartnerToSession::OpenQuestionCount()
{
    invitepartner::State& state = invitepartner::GetState();
    std::lock_guard held(state.lock);
    invitepartner::DropClosed(state);
    return state.open.size();
}

// The map is emptied under the lock and the boxes are closed from a local list after it, for the
// same reason as with a withdrawal.
void CInvitePartnerToSession::CloseQuestions()
{
    std::vector<std::shared_ptr<IMessageBox>> boxes;
    {
        invitepartner::State& state = invitepartner::GetState();
        std::lock_guard held(state.lock);
        for (auto& [key, box] : state.open)
            boxes.push_back(std::move(box));
        state.open.clear();
    }
    for (const auto& box : boxes)
        if (box)
            box->Close();
    invitepartner::Limiter().Flush();
}

} // namespace rdgui
