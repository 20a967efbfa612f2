#include "gui/buddy/JoinRequestSending.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/buddy/JoinRequestCommands.h"
#include "gui/buddy/PelloquinTexts.h"
#include "gui/widgets/VideoWidget.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/TrayNotification.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <chrono>
#include <tuple>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr const wchar_t* kAnswerContext = L"CInvitePartnerToSession::ReceivedPelloquinAnswer(): ";
constexpr const wchar_t* kWaitingKey = L"IDS_ACCESS_WAIT_FOR_CONFIRMATION";
constexpr uint32_t kFallbackTimeoutSeconds = 30;
// Unknown codes carry their own text here.
constexpr uint8_t kParamAnswerOwnText = 4;
constexpr uint32_t kCodeServerRejected = 3;
constexpr uint32_t kCodeServerRejectedOther = 8;

// Answers are a partner's to send as often as it likes.
void LogLimited(const wchar_t* line, int level, const std::wstring& text)
{
    // Never destroyed: its summary must not run after the log is gone.
    static auto* const limiter =
        new rdhelper::LogRepeatLimiter([] { return std::wstring(L"CInvitePartnerToSession sending"); });
    RD_LOG_LIMITED(*limiter, line, level, text);
}

// A notification the pool shows in the place of the open one of the same number.
constexpr uint32_t kNoticeReusable = 1;
constexpr int32_t kNoticeInProgress = 1;

// The waiting notices shown, by request: an answer's notice replaces its request's, a withdrawal
// or a silent end closes it. Entries go with their request's end, so at most the pending
// requests' are held.
struct ShownNotices {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<TrayNotificationData>> byRequest;
};

ShownNotices& TheShownNotices()
{
    static ShownNotices notices;
    return notices;
}

void KeepShownNotice(uint32_t requestId, const std::shared_ptr<TrayNotificationData>& data)
{
    ShownNotices& notices = TheShownNotices();
    std::lock_guard held(notices.lock);
    notices.byRequest[requestId] = data;
}

// The request's shown notice, left in place with `keep`.
std::shared_ptr<TrayNotificationData> TakeShownNotice(uint32_t requestId, bool keep)
{
    ShownNotices& notices = TheShownNotices();
    std::lock_guard held(notices.lock);
    const auto found = notices.byRequest.find(requestId);
    if (found == notices.byRequest.end())
        return nullptr;
    std::shared_ptr<TrayNotificationData> data = found->second;
    if (!keep)
        notices.byRequest.erase(found);
    return data;
}

// One request waiting; held by the table and by its armed timer's handler.
struct PendingEntry {
    bool notice = true;
    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    uint32_t requestId = 0;
    std::shared_ptr<InvitedPartnerData> partner;
};

struct Table {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<PendingEntry>> entries;
    uint32_t lastRequestId = 0;
    JoinRequestSending::Links links = JoinRequestSending::Links::Defaults();
};

Table& GetTable()
{
    static Table table;
    return table;
}

JoinRequestSending::Links CurrentLinks()
{
    Table& table = GetTable();
    std::lock_guard held(table.lock);
    return table.links;
}

std::wstring Formatted(const std::wstring& key, const std::wstring& name)
{
    if (key.empty())
        return {};
    try {
        // Most texts do not name the partner.
        boost::wformat format(GetLocalizedWString(key));
        format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        return (format % name).str();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CInvitePartnerToSession", e);
        return {};
    }
}

PelloquinTexts TextsOf(const InvitedPartnerData& partner)
{
    return partner.videoChat ? PelloquinTexts::VideoChat() : PelloquinTexts::Meeting();
}

void OnPendingRequestTimeout(const std::shared_ptr<PendingEntry>& entry, const boost::system::error_code& error)
{
    if (error)
        return;
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        const auto found = table.entries.find(entry->requestId);
        // Answered or withdrawn in the meantime.
        if (found == table.entries.end() || found->second != entry)
            return;
        table.entries.erase(found);
    }
    const JoinRequestSending::Links links = CurrentLinks();
    const InvitedPartnerData& partner = *entry->partner;
    const PelloquinTexts texts = TextsOf(partner);
    const std::wstring name = partner.GetDisplayName();
    const std::wstring title =
        partner.videoChat ? GetLocalizedWString(texts.title) : Formatted(texts.title, name);
    const std::wstring message = Formatted(texts.requestTimedOut, name);
    const uint32_t partnerId = partner.partnerId;
    // Boxes and the video widget belong to the main thread, never to the I/O worker.
    const uint32_t requestId = entry->requestId;
    auto show = [links, title, message, partnerId, requestId] {
        if (links.dismiss)
            links.dismiss(requestId);
        if (links.showTimeoutBox)
            links.showTimeoutBox(title, message);
        // The video widget shows a waiting picture in a meeting as in a video chat.
        if (links.removePendingVideo)
            links.removePendingVideo(partnerId);
    };
    if (links.onMainThread)
        links.onMainThread(std::move(show));
    else
        show();
}

// Under the table's lock: whether another entry of the partner's group is waiting.
bool GroupMemberPending(const Table& table, const InvitedPartnerData& partner, uint32_t except)
{
    for (const auto& [id, entry] : table.entries)
        if (id != except && entry->partner->group && entry->partner->groupId == partner.groupId)
            return true;
    return false;
}

} // namespace

std::wstring InvitedPartnerData::GetDisplayName() const
{
    return partnerName.empty() ? std::to_wstring(partnerId) : partnerName;
}

JoinRequestSending::Links JoinRequestSending::Links::Defaults()
{
    Links links;
    links.account = [] {
        Account account;
        if (const auto root = ListRootInstance.Get()) {
            const rdbuddytypes::tAccountProperties data = root->GetAccountData();
            account.accountId = data.accountId;
            account.displayName = data.displayName;
            account.loginName = data.accountName;
            account.pictureUrl = data.accountPictureUrl;
        }
        return account;
    };
    links.ownClientId = [] {
        const auto settings = rdshared::UserSettingsInstance.Get();
        return settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0u;
    };
    links.questionTimeout = [] {
        const auto settings = rdshared::UserSettingsInstance.Get();
        const int32_t seconds =
            settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : 0;
        return seconds > 0 ? uint32_t(seconds) : kFallbackTimeoutSeconds;
    };
    links.send = [](BCommand& command) {
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            link->SendCommand(command, CBuddyClientSend::kMaskNetwork, {}, 0, false);
        else
            RD_LOG(LogLevel::Warning, L"CInvitePartnerToSession::SendJoinRequest: no IPC link");
    };
    links.notify = [](const Links::Notice& notice) {
        std::shared_ptr<TrayNotificationData> shown = TakeShownNotice(notice.requestId, !notice.final);
        TrayNotification notification = shown ? TrayNotification(shown) : TrayNotification::Create();
        const std::shared_ptr<TrayNotificationData>& data = notification.Data();
        data->title = notice.title;
        notification.SetText(notice.text);
        data->cancelAction = notice.withdraw;
        if (notice.final) {
            notification.MarkFinal();
        } else {
            // The answer's notice takes the waiting one's place.
            data->flags |= kNoticeReusable;
            data->state = kNoticeInProgress;
            KeepShownNotice(notice.requestId, data);
        }
        ShowTrayNotification(notification);
    };
    links.dismiss = [](uint32_t requestId) {
        if (const std::shared_ptr<TrayNotificationData> shown = TakeShownNotice(requestId, false))
            DismissTrayNotification(shown->notificationId);
    };
    links.showTimeoutBox = [](const std::wstring& title, const std::wstring& message) {
        const auto views = IDialogViews::Registered();
        const auto box = views ? views->CreateMessageBox() : nullptr;
        if (!box)
            return;
        box->SetTitle(title);
        box->SetMessage(message);
        box->SetButton(rdshared::IMessageBox::DefaultButton, GetLocalizedWString(L"IDS_OK"), [] {}, 0);
        box->Show();
        if (const auto handler = MessageBoxHandlerInstance.Get())
            handler->AddMessageBox(box);
    };
    links.removePendingVideo = [](uint32_t partnerId) {
        CMainThreadCall::RunOrPost([partnerId] { VideoWidget::RemovePendingParticipantOfAllWidgets(partnerId); });
    };
    links.ioService = [] { return rdhelper::CIOService::GetIOService(); };
    links.onMainThread = [](std::function<void()> work) { CMainThreadCall::RunOrPost(std::move(work)); };
    links.runningSession = [](bool videoChat) -> std::pair<uint32_t, std::wstring> {
        // No video chat of ours runs as a session of its own yet.
        if (videoChat)
            return {0, {}};
        const auto manager = SessionManagerServer::getInstance();
        const auto meeting = manager ? manager->GetMeetingSession() : nullptr;
        const auto params = meeting ? meeting->GetConnectParam() : nullptr;
        if (!params)
            return {0, {}};
        return {uint32_t(params->MeetingID.GetNumber()), params->MeetingID.ToString()};
    };
    links.invited = [] {
        if (const auto ads = CAdHandler::GetInstance())
            ads->SetExtraInfo(5, 1);
    };
    return links;
}

void JoinRequestSending::SetLinks(Links links)
{
    Table& table = GetTable();
    std::lock_guard held(table.lock);
    table.links = std::move(links);
}

uint32_t JoinRequestSending::BuildJoinRequest(const std::shared_ptr<InvitedPartnerData>& data, uint32_t meetingNumber,
                                              const std::wstring& meetingIdText, const std::wstring& text7,
                                              bool counterInvite)
{
    const Links links = CurrentLinks();
    const uint32_t timeout = links.questionTimeout ? links.questionTimeout() : kFallbackTimeoutSeconds;
    const bool waitForAnswer = text7.empty();

    const auto entry = std::make_shared<PendingEntry>();
    entry->partner = data;
    bool follower = false;
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        if (table.entries.size() >= kMaxPending) {
            RD_LOG(LogLevel::Warning, boost::wformat(L"CInvitePartnerToSession::BuildJoinRequest: %1% join requests "
                                                     L"wait for their answer, the invitation of %2% is not sent") %
                                          kMaxPending % data->partnerId);
            return 0;
        }
        entry->requestId = BCommand::NextRequestId();
        follower = data->group && GroupMemberPending(table, *data, entry->requestId);
        table.entries[entry->requestId] = entry;
    }

    // A follower of a group shows no notice of its own, but still ends by a silent time-out so
    // that no entry waits for ever.
    if (waitForAnswer) {
        if (boost::asio::io_context* service = links.ioService ? links.ioService() : nullptr) {
            entry->timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
            entry->timer->ExpiresAfter(std::chrono::seconds(timeout + kAnswerGraceSeconds));
            if (follower)
                entry->timer->AsyncWait([entry](const boost::system::error_code& error) {
                    if (error)
                        return;
                    Table& table = GetTable();
                    std::lock_guard held(table.lock);
                    if (const auto found = table.entries.find(entry->requestId);
                        found != table.entries.end() && found->second == entry)
                        table.entries.erase(found);
                });
            else
                entry->timer->AsyncWait(
                    [entry](const boost::system::error_code& error) { OnPendingRequestTimeout(entry, error); });
        }
        if (!follower && links.notify) {
            Links::Notice notice;
            notice.requestId = entry->requestId;
            notice.title = data->GetDisplayName();
            notice.text = Formatted(kWaitingKey, data->GetDisplayName());
            notice.withdraw = [requestId = entry->requestId, partnerId = data->partnerId,
                               identifier = data->identifier] { CancelJoinRequest(requestId, partnerId, identifier); };
            links.notify(notice);
        }
    }

    JoinRequest request;
    request.requestId = entry->requestId;
    request.kind = !data->videoChat ? JoinRequest::kKindMeeting
                   : CInvitePartnerToSession::IsVideoChatWithParticipantsRunning() ? JoinRequest::kKindVideoChatRunning
                                                               : JoinRequest::kKindVideoChat;
    request.meetingNumber = meetingNumber;
    request.meetingIdText = meetingIdText;
    request.ignoreMarker = text7;
    request.compatibility = kCompatibility;
    request.timeoutSeconds = timeout;
    request.counterInvitation = counterInvite;
    const Links::Account account = links.account ? links.account() : Links::Account{};
    request.loginName = account.loginName;
    request.displayName = account.displayName;
    request.askerId = links.ownClientId ? links.ownClientId() : 0;
    request.accountId = account.accountId;
    request.pictureUrl = account.pictureUrl;
    request.receiverAccountId = data->partnerAccountId;
    const rdhelper::ByteArrayTuple serialised = request.ToCommand().Serialize();

    BCommand envelope(kEnvelopeType, BCommand::ClassIpcControl);
    envelope.SetParamU32(1, account.accountId);
    envelope.SetParamU32(2, data->partnerId);
    envelope.SetParamBuffer(3, serialised);
    envelope.SetParamU32(4, entry->requestId);
    envelope.SetParamU32(7, uint32_t(data->identifier.GetNumber()));
    if (links.send)
        links.send(envelope);
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        table.lastRequestId = entry->requestId;
    }
    return entry->requestId;
}

void JoinRequestSending::CancelJoinRequest(uint32_t requestId, uint32_t partnerId,
                                           const rdhelper::SupportSessionIdentifier& identifier)
{
    std::shared_ptr<PendingEntry> entry;
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        auto found = table.entries.find(requestId);
        // A group's partners each have a request of their own: the number names the group, and
        // the partner its own request in it.
        if (found != table.entries.end() && found->second->partner->partnerId != partnerId &&
            found->second->partner->group) {
            const int32_t group = found->second->partner->groupId;
            for (auto other = table.entries.begin(); other != table.entries.end(); ++other)
                if (other->second->partner->group && other->second->partner->groupId == group &&
                    other->second->partner->partnerId == partnerId) {
                    found = other;
                    break;
                }
        }
        if (found != table.entries.end()) {
            requestId = found->first;
            entry = std::move(found->second);
            table.entries.erase(found);
        }
    }
    if (entry && entry->timer)
        entry->timer->Cancel();

    const Links links = CurrentLinks();
    if (links.dismiss)
        links.dismiss(requestId);
    JoinRequest withdrawal;
    withdrawal.requestId = requestId;
    withdrawal.kind = JoinRequest::kKindWithdrawal;
    const rdhelper::ByteArrayTuple serialised = withdrawal.ToCommand().Serialize();
    BCommand envelope(kEnvelopeType, BCommand::ClassIpcControl);
    envelope.SetParamU32(1, links.account ? links.account().accountId : 0);
    envelope.SetParamU32(2, partnerId);
    envelope.SetParamBuffer(3, serialised);
    envelope.SetParamU32(4, requestId);
    envelope.SetParamU32(7, uint32_t(identifier.GetNumber()));
    if (links.send)
        links.send(envelope);
}

void JoinRequestSending::ReceivedPelloquinAnswer(const BCommand& answer, std::optional<uint32_t> senderClientId)
{
    const uint32_t requestId = answer.GetParamU32(JoinAnswer::kParamRequestId).value;
    const uint32_t code = answer.GetParamU32(JoinAnswer::kParamCode).value;
    std::shared_ptr<PendingEntry> entry;
    bool groupPending = false;
    bool notice = false;
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        const auto found = table.entries.find(requestId);
        if (found != table.entries.end() && senderClientId && *senderClientId != found->second->partner->partnerId) {
            LogLimited(L"foreign answer", LogLevel::Warning,
                       (boost::wformat(L"%1%Client %2% answered request %3% of another partner; dropped") %
                        kAnswerContext % *senderClientId % requestId)
                           .str());
            return;
        }
        if (found != table.entries.end()) {
            entry = std::move(found->second);
            table.entries.erase(found);
            const InvitedPartnerData& partner = *entry->partner;
            groupPending = partner.group && GroupMemberPending(table, partner, requestId);
            if (code == JoinAnswer::kAccepted && partner.group)
                for (auto& [id, other] : table.entries)
                    if (other->partner->group && other->partner->groupId == partner.groupId)
                        other->notice = false;
            notice = entry->notice;
        }
    }
    if (!entry) {
        LogLimited(L"unknown answer", LogLevel::Warning,
                   (boost::wformat(L"%1%Received unknown requestID %2%") % kAnswerContext % requestId).str());
        return;
    }
    if (entry->timer)
        entry->timer->Cancel();
    const InvitedPartnerData& partner = *entry->partner;
    RD_LOG(LogLevel::Info, boost::wformat(L"%1%Received answer %2% from partner %3%.") % kAnswerContext % code %
                               partner.partnerId);

    const PelloquinTexts texts = TextsOf(partner);
    const std::wstring name = partner.GetDisplayName();
    std::wstring text;
    switch (code) {
    case JoinAnswer::kAccepted:
    case JoinAnswer::kCounterInvited:
        break;
    case JoinAnswer::kDeclined:
        if (!groupPending && notice)
            text = Formatted(texts.partnerRejected, name);
        break;
    case kCodeServerRejected:
    case kCodeServerRejectedOther:
        text = Formatted(texts.masterRejected, name);
        break;
    case JoinAnswer::kNotAllowed:
        text = Formatted(texts.partnerNotAllowed, name);
        break;
    case JoinAnswer::kIncompatible:
        text = Formatted(texts.incompatible, name);
        break;
    case JoinAnswer::kBusy:
        text = Formatted(texts.partnerBusy, name);
        break;
    default:
        if (answer.HasParam(kParamAnswerOwnText))
            text = answer.GetParamString(kParamAnswerOwnText).value;
        else
            LogLimited(L"unknown result", LogLevel::Error, std::wstring(kAnswerContext) + L"Unknown result!");
        break;
    }
    const Links links = CurrentLinks();
    if (code != JoinAnswer::kAccepted && links.removePendingVideo)
        links.removePendingVideo(partner.partnerId);
    if (!text.empty() && links.notify) {
        Links::Notice notice;
        notice.requestId = requestId;
        notice.title = name;
        notice.text = text;
        notice.final = true;
        links.notify(notice);
    } else if (links.dismiss) {
        links.dismiss(requestId);
    }
}

uint32_t JoinRequestSending::GetLastRequestId()
{
    Table& table = GetTable();
    std::lock_guard held(table.lock);
    return table.lastRequestId;
}

std::size_t JoinRequestSending::PendingCount()
{
    Table& table = GetTable();
    std::lock_guard held(table.lock);
    return table.entries.size();
}

void JoinRequestSending::Clear()
{
    std::map<uint32_t, std::shared_ptr<PendingEntry>> entries;
    {
        Table& table = GetTable();
        std::lock_guard held(table.lock);
        entries.swap(table.entries);
    }
    for (const auto& [id, entry] : entries)
        if (entry->timer)
            entry->timer->Cancel();
    ShownNotices& notices = TheShownNotices();
    std::lock_guard held(notices.lock);
    notices.byRequest.clear();
}

uint32_t CMeetingPelloquin::InvitePartner(const Request& request)
{
    auto data = std::make_shared<MeetingPelloquinData>();
    data->partnerId = request.partnerId;
    data->partnerName = request.partnerName;
    data->partnerAccountId = request.partnerAccountId;
    data->videoChat = request.videoChat;
    data->identifier = request.identifier;
    data->resultCallback = request.resultCallback;
    data->group = request.group;
    data->groupId = request.groupId;
    data->value = request.value;

    const JoinRequestSending::Links links = CurrentLinks();
    uint32_t number = request.sessionNumber;
    std::wstring meetingIdText = request.meetingIdText;
    if (number == 0 && links.runningSession)
        std::tie(number, meetingIdText) = links.runningSession(request.videoChat);
    if (links.invited)
        links.invited();
    return JoinRequestSending::BuildJoinRequest(data, number, meetingIdText, {}, request.counterInvite);
}

} // namespace rdgui
