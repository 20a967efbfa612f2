/*
 * Drives the camera video of a session's side panel: it turns meeting events into participant
 * tiles, passes received frames to the mediator, and starts or stops the local camera for its
 * sessions. Sending goes through SetVideoSending, which checks the right, runs one shared capture
 * and then switches each session's video channel. The sessions' camera flags say whether video is
 * being sent, while m_capturing says only whether the capture runs. Tiles and shown state live in
 * the mediator, so most methods do nothing to the view while there is none. Invitations add
 * pending tiles, which are taken away again by request or partner number.
 */
#include "gui/widgets/VideoWidget.h"

#include "core/CParticipant.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListItem.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/CWidgetManager.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"
#include "gui/widgets/VideoWidgetCommands.h"
#include "gui/widgets/VideoWidgetMediator.h"
#include "media/CCamera.h"
#include "media/CameraCapture.h"
#include "media/CameraFrameProcessor.h"
#include "media/MultiMediaChannels.h"
#include "media/video/CVideoFrame.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

namespace {

using rdmultimedia::MultiMediaChannels;

// Registering and unregistering both walk this list, so an event added here is also dropped again.
// It still needs its own case in HandleEvent to have an effect there.
constexpr rdshared::eEventType kEvents[] = {
    rdshared::EVENT_MEETING_PROPERTY_CHANGE, rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT,
    rdshared::EVENT_MEETING_NEW_PARTICIPANT, rdshared::EVENT_MEETING_REMOVED_PARTICIPANT,
    rdshared::EVENT_ACCOUNT_PICTURE_CHANGED};

// The hub's raisers store these numbers as signed or unsigned values.
uint32_t NumberOf(const rdshared::CEventProperties& properties, int32_t key)
{
    // A zero from the unsigned read is taken as "not stored that way" and the signed value is read
    // instead; a true zero comes out as zero by either path.
    const uint32_t value = properties.GetUInt(key);
    return value != 0 ? value : uint32_t(properties.GetInt(key));
}

// Splits the packed 64-bit number back into its halves: the low 32 bits come first, the high 32
// bits second and signed. 0x0000000200000005 becomes (5, 2).
rdhelper::ParticipantIdentifier Identifier(uint64_t value)
{
    return rdhelper::ParticipantIdentifier(uint32_t(value), int32_t(value >> 32));
}

} // namespace

// The hub holds its handlers by shared pointer; the widget is reached weakly.
class VideoWidget::EventHandler : public rdshared::IEventHandler {
public:
    // A strong pointer here would form a cycle, since the widget owns the handler through
    // m_events, and the widget would never be destroyed.
    explicit EventHandler(std::weak_ptr<VideoWidget> widget) : m_widget(std::move(widget)) {}
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override
    {
        // The lock keeps the widget alive for the length of the call; an event that arrives after
        // the widget is gone is dropped.
        if (const auto widget = m_widget.lock())
            widget->HandleEvent(type, properties);
    }
    using IEventHandler::Hub;

private:
    const std::weak_ptr<VideoWidget> m_widget;
};

VideoWidget::VideoWidget(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 3, collapsed),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"VideoWidget"); }))
{
}

// The exchange makes sure that a capture still running is stopped once, and that one already ended
// by SetVideoSending is not stopped again. The qualified call names this class's own StopCapture,
// as nothing more derived exists any longer at this point.
VideoWidget::~VideoWidget()
{
    UnregisterEvents();
    if (m_capturing.exchange(false))
        VideoWidget::StopCapture();
}

std::shared_ptr<RDWidgetMediator> VideoWidget::CreateMediator()
{
    return std::make_shared<VideoWidgetMediator>(LockViewSelf());
}

std::shared_ptr<VideoWidgetMediator> VideoWidget::GetVideoMediator() const
{
    // The static cast rests on CreateMediator making no other kind of mediator. The result is null
    // while there is no mediator, so callers test it.
    return std::static_pointer_cast<VideoWidgetMediator>(GetMediator());
}

// May be called repeatedly: the handler is made once and an event already registered is skipped,
// so no event is handled twice. It needs the widget to be owned by a shared pointer already, which
// is why it runs from Init and not from the constructor.
void VideoWidget::RegisterEvents()
{
    if (!m_events) {
        const auto self = std::dynamic_pointer_cast<VideoWidget>(GetWeakSelf().lock());
        if (!self)
            return;
        m_events = std::make_shared<EventHandler>(self);
    }
    if (const auto& hub = m_events->Hub())
        for (const auto type : kEvents)
            if (!hub->IsEventRegistered(type, m_events))
                hub->RegisterEvent(type, m_events);
}

// Keeps m_events, so that a later RegisterEvents puts the same handler back on the hub.
void VideoWidget::UnregisterEvents()
{
    if (!m_events)
        return;
    if (const auto& hub = m_events->Hub())
        for (const auto type : kEvents)
            hub->TryUnregisterEvent(type, m_events.get());
}

void VideoWidget::Init()
{
    RegisterEvents();
    // Sessions attached before this point get their tiles here.
    for (const auto& session : GetSessions())
        OnSessionAdded(session);
    SetSendingAllowed(OwnRightToSend());
}

// Events are given up only when the flag is set; otherwise the handler stays registered.
void VideoWidget::OnAllSessionsRemoved(bool all)
{
    if (all)
        UnregisterEvents();
}

// Makes a tile for each participant already in the meeting, apart from the own one. Those who join
// later come through HandleEvent. A session without a participant manager gets no tiles here.
void VideoWidget::OnSessionAdded(const SessionWeak& weak)
{
    const auto session = weak.lock();
    const auto participants = session ? session->GetParticipantManager() : nullptr;
    const auto mediator = GetVideoMediator();
    if (!participants || !mediator)
        return;
    const auto own = participants->GetMyParticipantIdentifier();
    for (const auto& id : participants->GetParticipantIdentifiers())
        if (!(id == own))
            AddTileOfParticipant(session, id.ToUInt64());
}

// Looks up what the tile shows before asking the mediator for it. Without a session or participant
// manager the tile is still made, with an empty account; a participant without an account gets
// account number 0.
void VideoWidget::AddTileOfParticipant(const SessionPtr& session, uint64_t participant)
{
    const auto mediator = GetVideoMediator();
    if (!mediator)
        return;
    VideoTileAccount account;
    if (const auto participants = session ? session->GetParticipantManager() : nullptr) {
        const rdhelper::CParticipant record = participants->GetParticipant(Identifier(participant));
        account.name = record.GetName();
        account.accountId = record.GetAccountId().value_or(0);
        account.pictureUrl = record.GetPictureBaseUrl();
    }
    mediator->AddVideoOfParticipant(participant, account);
}

void VideoWidget::ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                       const std::shared_ptr<rdmultimedia::IVideoCodec>& codec,
                                       const std::shared_ptr<CServerClientBaseGUI>&, uint64_t participant)
{
    NewFrame(frame, codec, participant);
}

void VideoWidget::AddParticipantTile(uint64_t participant) { AddTileOfParticipant(GetFirstSession(), participant); }

void VideoWidget::StopParticipantVideo(uint64_t participant)
{
    if (const auto mediator = GetVideoMediator())
        mediator->StopVideoOfParticipant(participant);
}

// Runs over all identifiers, the own one included, unlike OnSessionAdded. The session must still
// be alive, as its participant manager supplies the list of tiles to remove.
void VideoWidget::OnSessionRemoved(const SessionWeak& weak)
{
    const auto session = weak.lock();
    const auto participants = session ? session->GetParticipantManager() : nullptr;
    const auto mediator = GetVideoMediator();
    if (!participants || !mediator)
        return;
    for (const auto& id : participants->GetParticipantIdentifiers())
        mediator->RemoveVideoOfParticipant(id.ToUInt64());
}

void VideoWidget::OnSessionNotification(const SessionWeak& weak)
{
    const auto session = weak.lock();
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Info, L"SCB pointer not available. No notification sent to widget.");
        return;
    }
    // Brings a session into video that is already being sent. Repeated notifications do no harm,
    // because StartVideoForSession returns at once when the session's video channel is active.
    if (IsVideoSending() && GetSCBType() == 1)
        StartVideoForSession(session);
}

// Hiding the widget leaves outgoing video as it is: it never switches the camera on.
void VideoWidget::HideWidget(bool rememberState) { RDWidgetViewBridge::HideWidget(rememberState); }

// Events carry a session number, and this test keeps the widget from acting on meetings it does
// not serve.
bool VideoWidget::IsSession(const std::shared_ptr<RDWidgetModel>& widget, uint32_t id)
{
    return widget && widget->HasRDSessionID(id);
}

// Tile changes are run on, or posted to, the main thread; a change of stream rights is handled on
// the calling thread. The posted calls hold a strong pointer, so the widget outlives them even if
// its last other owner lets go meanwhile.
void VideoWidget::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    const auto self = std::dynamic_pointer_cast<VideoWidget>(GetWeakSelf().lock());
    if (!self || !properties)
        return;
    const uint32_t sessionId = NumberOf(*properties, rdshared::EventParam::SessionID);
    const auto participant = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
    switch (type) {
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
        if (IsSession(self, sessionId))
            CMainThreadCall::RunOrPost([self, participant] {
                self->AddTileOfParticipant(self->GetFirstSession(), participant);
            });
        break;
    case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT:
        if (IsSession(self, sessionId))
            CMainThreadCall::RunOrPost([self, participant] {
                if (const auto mediator = self->GetVideoMediator())
                    mediator->RemoveVideoOfParticipant(participant);
            });
        break;
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT: {
        if (!IsSession(self, sessionId))
            break;
        // Only a change of the video right of this side's own participant matters here. Rights
        // given to or taken from others, and rights to other streams, leave the local camera
        // alone.
        const auto first = GetFirstSession();
        const auto participants = first ? first->GetParticipantManager() : nullptr;
        if (!participants || NumberOf(*properties, rdshared::EventParam::StreamType) != kVideoRightKind ||
            !(Identifier(participant) == participants->GetMyParticipantIdentifier()))
            break;
        // The right is read afresh from the participant manager, not from the event. It must be
        // stored before the next call, which decides by the stored flag.
        SetSendingAllowed(OwnRightToSend());
        StopSendingIfNotAllowed();
        break;
    }
    default:
        // Role and picture changes reach the tiles with the view controller.
        break;
    }
}

// Three outcomes: no session gives false, a session without a participant manager gives true, and
// otherwise the video bit of the own rights decides.
bool VideoWidget::OwnRightToSend() const
{
    const auto first = GetFirstSession();
    const auto participants = first ? first->GetParticipantManager() : nullptr;
    // A two-party session without a meeting's rights lets its partners send video.
    if (!participants)
        return first != nullptr;
    return (participants->GetRights(participants->GetMyParticipantIdentifier(), kVideoRightKind) & kVideoRightBit) != 0;
}

void VideoWidget::SetSendingAllowed(bool allowed)
{
    m_allowed.store(allowed);
    PublishSendingState();
}

// The wish is stored even when SetVideoSending refuses it for want of the right. OnCameraStatus
// reads it later and can then switch video on once the camera reports ready and sending is
// allowed.
void VideoWidget::SetSendingTriggered(bool triggered)
{
    m_triggered.store(triggered);
    SetVideoSending(triggered);
}

// Reads both states at the time of the call, so callers must change them first and publish last.
void VideoWidget::PublishSendingState()
{
    if (const auto mediator = GetVideoMediator())
        mediator->SetSendingState(IsSendingAllowed(), IsVideoSending());
}

// One session with an active camera is enough. The flag is also set for a session whose partner
// takes no video, so true does not prove that a partner receives any.
bool VideoWidget::IsVideoSending() const
{
    for (const auto& session : GetSessions())
        if (session->IsCameraActive())
            return true;
    return false;
}

// Switching on needs the right; switching off passes without it, which lets
// StopSendingIfNotAllowed work after the right is lost. A call that repeats the current state
// neither starts a second capture nor stops one twice.
void VideoWidget::SetVideoSending(bool on)
{
    if (on && !IsSendingAllowed())
        return;
    const auto sessions = GetSessions();
    if (on) {
        // The video channel is added to those permitted, leaving the other bits as they are,
        // before any session is asked to enable it.
        for (const auto& session : sessions)
            session->SetPermittedMultiMediaChannels(session->GetPermittedMultiMediaChannels() |
                                                    MultiMediaChannels::kVideoChannel);
        // The capture is shared by all sessions, so only the call that turns the flag from false
        // to true starts it. It comes before the sessions are switched on, because
        // StartVideoForSession sends the parameters of the camera that StartCapture stores.
        if (!m_capturing.exchange(true)) {
            StartCapture();
            FollowQualitySetting(true);
        }
    }
    for (const auto& session : sessions)
        SetVideoForSession(session, on);
    // The sessions have been switched off above, so the partners have their notice before the
    // capture ends. The quality setting is let go first, so that no change is applied to a capture
    // being taken down.
    if (!on && m_capturing.exchange(false)) {
        FollowQualitySetting(false);
        StopCapture();
    }
    PublishSendingState();
}

void VideoWidget::SetVideoForSession(const SessionPtr& session, bool on)
{
    if (!session)
        return;
    // Set before the partner's support is checked. With an unsupporting partner the wish therefore
    // stays on record, and a later OnSessionNotification can still start video for the session.
    session->SetCameraActive(on);
    if (!on)
        StopVideoForSession(session);
    else if (PartnerTakesVideo(session))
        StartVideoForSession(session);
    else
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: Partner doesn't support Video");
}

void VideoWidget::StartVideoForSession(const SessionPtr& session)
{
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"SCB Pointer null in StartVideoForScb()");
        return;
    }
    // The mask of active channels serves both as the test for video already running and as the
    // base for the new mask, so the other channels stay enabled.
    const uint32_t active = session->GetActiveMultiMediaChannels();
    // Once per switch-on: a session that carries video already has its partner told.
    if (active & MultiMediaChannels::kVideoChannel)
        return;
    session->SetEnabledMultiMediaChannels(active | MultiMediaChannels::kVideoChannel);
    session->SetCameraActive(true);
    std::shared_ptr<rdmultimedia::CCamera> camera;
    {
        // Only the pointer is copied under the lock. The parameters are sent after it is released,
        // and the copy keeps the camera alive even if StopCapture resets m_camera meanwhile.
        std::lock_guard lock(m_cameraLock);
        camera = m_camera;
    }
    if (camera && session->GetSocket())
        camera->SendParametersToSession(*session->GetSocket());
    SendControl(session, videocommands::kControlVideoStarted, 1);
}

// The session must not be null; SetVideoForSession has checked it. Only the video bit is cleared,
// so a session that also carries other channels keeps them.
void VideoWidget::StopVideoForSession(const SessionPtr& session)
{
    // The partner is told whether or not the channel was on: a notice too many costs nothing, a
    // missing one leaves its tile frozen.
    Command notice = videocommands::MakeVideoStoppedNotice();
    SendToSession(session, notice, videocommands::kSendClassVideoStopped);
    session->SetEnabledMultiMediaChannels(session->GetActiveMultiMediaChannels() & ~MultiMediaChannels::kVideoChannel);
    session->SetCameraActive(false);
}

// Does nothing unless video is being sent, so a session at rest is not sent a needless stop
// notice.
void VideoWidget::StopSendingIfNotAllowed()
{
    if (!IsSendingAllowed() && IsVideoSending())
        SetVideoSending(false);
}

// Acts only for an organizer who is not presenting yet. Any other participant, or a session
// without a participant manager, leaves the presenter as it is.
void VideoWidget::ShareScreen()
{
    const auto session = std::dynamic_pointer_cast<CServerClientBaseGUI>(GetFirstSession());
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    const rdhelper::ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    if (!manager->IsOrganizer(own) || manager->IsPresenter(own))
        return;
    CSessionListMyselfParticipantEntry(session, own).ChangePresenter();
}

void VideoWidget::OnCameraStatus(uint32_t flags)
{
    // With the not-ready bit clear the camera can be used, and video starts only if it was asked
    // for, is allowed and is not running yet. This also covers a camera plugged in after a
    // switch-on.
    if (!(flags & kCameraNotReady)) {
        if (IsSendingTriggered() && IsSendingAllowed() && !IsVideoSending())
            SetVideoSending(true);
        return;
    }
    // A missing camera ends the sending, but the stored wish stays, so a later ready status can
    // start video again. The other failure, below, is only logged and reported.
    if (flags & kCameraMissing) {
        SetVideoSending(false);
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: no camera found.");
        ReportMessage(GetLocalizedWString(L"IDS_VIDEO_PLEASE_CONNECT_CAMERA"));
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: failed to init.");
    ReportMessage(GetLocalizedWString(L"IDS_VIDEO_INIT_ERROR"));
}

void VideoWidget::NewFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                           const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant)
{
    if (!frame)
        return;
    // The mediator holds each participant's tile, and with it the wait for its key frame.
    if (const auto mediator = GetVideoMediator())
        mediator->NewFrame(frame, codec, participant);
}

namespace {

// Whom a contacts-list item's invitation reaches, and what its pending tile shows.
struct Invited {
    // Partner numbers to ask; when empty, InviteContact invites nobody.
    std::vector<uint32_t> ids;
    std::wstring name;
    uint32_t accountId = 0;
    std::string pictureUrl;
};

// Used both to send the invitations and to fill the pending tile, so the two agree on whom an item
// stands for. Item kinds not handled here give an empty result.
Invited InvitedOf(const CBListItem& item)
{
    Invited invited;
    switch (item.GetType()) {
    case CBListItem::Contact: {
        // The item's type has just been tested, which is what the static cast relies on.
        const auto& contact = static_cast<const BListContact&>(item);
        invited.name = contact.GetDisplayName();
        invited.accountId = contact.GetAccountID();
        invited.pictureUrl = contact.GetPictureURL();
        // Its computers in list order, this one left out.
        for (uint32_t i = 0; i < contact.GetChildCount(); ++i)
            if (const auto child = contact.GetChild(i))
                if ((child->GetType() == CBListItem::Computer || child->GetType() == CBListItem::Machine) &&
                    !child->IsOwnComputer() && child->GetHalvornID() != 0)
                    invited.ids.push_back(child->GetHalvornID());
        break;
    }
    case CBListItem::Computer:
        invited.name = item.GetDisplayName();
        if (item.GetHalvornID() != 0)
            invited.ids.push_back(item.GetHalvornID());
        break;
    default:
        break;
    }
    return invited;
}

} // namespace

// Returns the number of the last request sent, or 0 when nobody could be asked. Invitations go out
// one by one and stop at the first that fails. With ids 11, 12 and 13 and a failure at 12, number
// 13 is not asked and the result is the number of the request to 11.
uint32_t VideoWidget::InviteContact(const CBListItem& item)
{
    const Invited invited = InvitedOf(item);
    const auto session = GetFirstSession();
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (invited.ids.empty() || !params) {
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: nobody to invite");
        return 0;
    }
    const auto manager = session->GetParticipantManager();
    CMeetingPelloquin::Request request;
    request.sessionNumber = uint32_t(params->MeetingID.GetNumber());
    request.meetingIdText = params->MeetingID.ToString();
    request.partnerName = invited.name;
    request.partnerAccountId = invited.accountId;
    // Needs the own participant to be in the manager's list as well as the session options to
    // pass; a session without a manager is never invited to as a video chat.
    request.videoChat = manager && manager->HasParticipant(manager->GetMyParticipantIdentifier()) &&
                        manager->CheckSessionOptions();
    // A contact's computers are asked together: one waiting notice, one answer.
    static std::atomic<int32_t> groups{0};
    request.group = invited.ids.size() > 1;
    // The counter is shared by all widgets of the process, so two groups invited at the same time
    // get different numbers. The first group is 1; a single computer gets -1, which marks no
    // group.
    request.groupId = request.group ? ++groups : -1;
    // The pending tile carries the last request's number, as the join logic tells it.
    uint32_t requestId = 0;
    for (const uint32_t id : invited.ids) {
        request.partnerId = id;
        if (CMeetingPelloquin::InvitePartner(request) == 0)
            break;
        // Read straight after each successful invitation, because the join logic tells only its
        // latest number.
        requestId = JoinRequestSending::GetLastRequestId();
    }
    // No pending tile is made if the very first invitation failed.
    if (requestId != 0)
        InviteBuddyListItem(item, requestId);
    return requestId;
}

void VideoWidget::InviteBuddyListItem(const CBListItem& item, uint32_t requestId)
{
    const Invited invited = InvitedOf(item);
    if (const auto mediator = GetVideoMediator())
        mediator->AddVideoOfPendingParticipant(invited.name, invited.ids, requestId);
}

// Each join request is cancelled even without a mediator; only the removal of the tile depends on
// one. Nothing happens once the widget has no session.
void VideoWidget::CancelInvitations(const std::vector<uint32_t>& ids, uint32_t requestId)
{
    if (!GetFirstSession())
        return;
    const auto mediator = GetVideoMediator();
    for (const uint32_t id : ids) {
        JoinRequestSending::CancelJoinRequest(requestId, id, {});
        if (mediator)
            mediator->RemoveVideoOfPendingParticipant(id);
    }
}

namespace {
bool HasVideoCallTab(const CClient& client)
{
    // The tabs are held weakly, so one that has been closed and destroyed is passed over.
    for (const auto& weak : client.GetClientTabs())
        if (const auto tab = weak.lock(); tab && tab->GetTabType() == ClientWindowBase::kTabVideoCall)
            return true;
    return false;
}
} // namespace

// The entry is offered only for a client session that has no video call tab yet; in all other
// cases the menu gets nothing from this widget.
std::vector<RDWidgetMenuItem> VideoWidget::GetWidgetMenuItems()
{
    const auto client = std::dynamic_pointer_cast<CClient>(GetFirstSession());
    if (!client || HasVideoCallTab(*client))
        return {};
    return {RDWidgetMenuItem{kMenuShowInTab, GetLocalizedWString(L"IDS_VIDEO_SHOW_IN_TAB"), true, false}};
}

void VideoWidget::OnWidgetMenuItem(uint32_t identifier)
{
    if (identifier != kMenuShowInTab)
        return;
    if (const auto client = std::dynamic_pointer_cast<CClient>(GetFirstSession()); client && !client->CreateClientTabVideoCall())
        RD_LOG(rdhelper::LogLevel::Warning, L"Video Widget: the session has no window for a video call tab");
}

// Collects the client and the server sessions first and then looks up the video widget of each. A
// widget that serves several sessions is reached once for each of them, so the removal has to bear
// being repeated.
void VideoWidget::RemovePendingParticipantOfAllWidgets(uint32_t id)
{
    const auto widgets = CWidgetManager::GetInstance();
    if (!widgets)
        return;
    std::vector<SessionPtr> sessions;
    if (const auto clients = SessionManagerClient::getInstance())
        for (const auto& client : clients->GetClients())
            sessions.push_back(client);
    if (const auto servers = SessionManagerServer::FindInstance())
        for (const auto& server : servers->GetSessions())
            sessions.push_back(server);
    for (const auto& session : sessions) {
        const auto widget = std::dynamic_pointer_cast<VideoWidget>(widgets->FindWidget(kType, session));
        if (const auto mediator = widget ? widget->GetVideoMediator() : nullptr)
            mediator->RemoveVideoOfPendingParticipant(id);
    }
}

// Turns a request number into the partner numbers still pending under it. An invitation to a group
// is thus cancelled for all its pending computers at once.
void VideoWidget::CancelInvitation(uint32_t requestId)
{
    if (const auto mediator = GetVideoMediator())
        CancelInvitations(mediator->PendingIdsOfRequest(requestId), requestId);
}

// The stop notice is the only command accepted. Anything else is logged and dropped, through the
// repeat limiter so that a partner sending many of them does not fill the log.
void VideoWidget::OnPartnerVideoCommand(uint64_t participant, const rdhelper::BCommand& command)
{
    if (!videocommands::IsVideoStoppedNotice(command)) {
        RD_LOG_LIMITED(*m_log, L"VideoWidget: bad video command", rdhelper::LogLevel::Warning,
                       L"VideoWidget: dropped a video command of type " + std::to_wstring(command.GetType()) +
                           L" without its parameters");
        return;
    }
    if (const auto mediator = GetVideoMediator())
        mediator->StopVideoOfParticipant(participant);
}

void VideoWidget::OnPartnerVideoControl(uint64_t, uint32_t code, uint64_t value)
{
    if (!videocommands::ReadVideoStartedControl(code, value))
        RD_LOG_LIMITED(*m_log, L"VideoWidget: bad video control", rdhelper::LogLevel::Warning,
                       L"VideoWidget: dropped video control " + std::to_wstring(code) + L" with value " +
                           std::to_wstring(value));
    // A partner that starts video is seen by its first key frame: nothing else changes here.
}

// A session without a socket is skipped silently. The session pointer itself is not tested, so
// callers must pass a valid one.
void VideoWidget::SendToSession(const SessionPtr& session, Command& command, uint32_t sendClass)
{
    if (const auto& socket = session->GetSocket())
        socket->Send(command, sendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void VideoWidget::SendControl(const SessionPtr& session, uint32_t code, uint64_t value)
{
    if (const auto& socket = session->GetSocket())
        socket->SendControl(code, value);
}

// Builds the capture completely, then stores it together with its camera under the lock, so
// another thread sees both or neither. Without settings the quality is adaptive.
void VideoWidget::StartCapture()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int quality = settings ? settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_RemoteVideoQuality)
                                 : rdmultimedia::CCamera::kAdaptive;
    const auto camera = rdmultimedia::CCamera::GetInstance(L"", quality);
    const auto mediator = GetVideoMediator();
    auto capture = rdmultimedia::CameraCapture::Create();
    // The processor is in place before sending is turned on, so the first frames already have
    // somewhere to go. Without a mediator a plain processor feeds the camera, and video is still
    // sent.
    capture->SetFrameProcessor(mediator ? mediator->CameraFrameProcessor(camera)
                                        : std::make_shared<rdmultimedia::CameraFrameProcessor>(camera));
    capture->SetQuality(quality);
    capture->SetSending(true);
    std::lock_guard lock(m_cameraLock);
    m_camera = camera;
    m_capture = std::move(capture);
}

// Both pointers are copied under the lock and used after it, so the lock is not held during calls
// into the capture. Before StartCapture or after StopCapture both are null and the call has no
// effect.
void VideoWidget::SetCaptureQuality(int32_t quality)
{
    std::shared_ptr<rdmultimedia::CameraCapture> capture;
    std::shared_ptr<rdmultimedia::CCamera> camera;
    {
        std::lock_guard lock(m_cameraLock);
        capture = m_capture;
        camera = m_camera;
    }
    if (capture)
        capture->SetQuality(quality);
    if (camera)
        camera->SetQualityMode(quality);
}

void VideoWidget::FollowQualitySetting(bool follow)
{
    // Disconnecting comes first in every case, so following again replaces the old connection and
    // a change is not applied twice.
    m_qualityFollowed.disconnect();
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!follow || !settings)
        return;
    // The slot is kept by the settings' connection, so it holds both the widget and the settings
    // weakly. Strong pointers would keep the widget alive for as long as the connection, and the
    // settings through their own slot.
    const std::weak_ptr<RDWidgetViewBridge> weak = LockViewSelf();
    const std::weak_ptr<rdhelper::ISettings> weakSettings = settings;
    m_qualityFollowed = settings->ConnectChanged(
        rdshared::UserSettingsKeys::MultiMedia_RemoteVideoQuality,
        rdhelper::ISettings::ChangedSlot([weak, weakSettings](const std::wstring& key, const rdhelper::PropertyValue&) {
            // A change can still arrive while the widget is going or after the capture has ended;
            // both locks and m_capturing are checked before it is applied.
            const auto self = std::dynamic_pointer_cast<VideoWidget>(weak.lock());
            const auto settings = weakSettings.lock();
            // The slot's value may be the one replaced: the setting itself is the new one.
            if (self && settings && self->m_capturing)
                self->SetCaptureQuality(settings->GetInt(key));
        }));
}

// Takes the capture out under the lock and shuts it down outside it. A second call finds nothing
// and returns.
void VideoWidget::StopCapture()
{
    std::shared_ptr<rdmultimedia::CameraCapture> capture;
    {
        std::lock_guard lock(m_cameraLock);
        capture.swap(m_capture);
        m_camera.reset();
    }
    if (!capture)
        return;
    // The reverse of the start: sending is turned off, the capture is stopped, and only then is
    // its frame processor taken away.
    capture->SetSending(false);
    capture->Stop();
    capture->SetFrameProcessor(nullptr);
}

bool VideoWidget::PartnerTakesVideo(const SessionPtr& session) const { return session->IsPartnerVideoSupported(); }

void VideoWidget::ReportMessage(const std::wstring& text)
{
    if (const auto mediator = GetVideoMediator())
        mediator->ReportMessage(text);
}

} // namespace rdgui
