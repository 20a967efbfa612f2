#include "gui/host/CServerClientBaseGUI.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "data/DataTransceiverManagerGUI.h"
#if defined(RD_TEST_FEATURES)
#include "gui/testfeature/PrivateStreamTestFeature.h"
#endif
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/IControl.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/RDWidgetAudioConference.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/remote/ParticipantAccountSync.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "media/AudioConferenceHolder.h"
#include "media/CAudioVideoQoS.h"
#include "media/CCamera.h"
#include "media/MultiMediaChannels.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "platform/DisplayPower.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/DataStream.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::eEventType;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// The voice sender's status that opens the audio-conference widget.
constexpr rdmultimedia::VoiceSenderActivityStatus kVoiceActivityShowWidget = 4;
// The caption number of the close dialog's alternate button ("IDS_CANCEL").
constexpr int kCancelCaption = 2;
// The kind of the time-out notification.
constexpr int32_t kTimeoutNotificationKind = 1;

// Event 1000's participant, kept as a signed 64-bit value.
ParticipantIdentifier ParticipantFromEventValue(int64_t value)
{
    const auto bits = static_cast<uint64_t>(value);
    return {static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

bool IsAutoSubscribedStreamType(uint32_t type) { return type == 4 || type == 5 || type == 6 || type == 9; }

bool HasControlButtons(uint32_t mode)
{
    return mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeMeeting ||
           mode == CConnectParam::ModeRemoteSupport;
}

} // namespace

namespace {

// The test build's stand-ins of the data transceiver's features start once the session has its
// participants, its partner and its socket; without the test build nothing of them exists.
void StartTestFeatures([[maybe_unused]] const CServerClientBaseGUI& session,
                       [[maybe_unused]] const ParticipantIdentifier& partner = {})
{
#if defined(RD_TEST_FEATURES)
    const auto& params = session.GetConnectParam();
    // The test setting moves classic sessions onto the streams of their router's meeting.
    if (params && testfeature::ClassicSessionsOnStreams())
        params->PartnerUsesRegisteredStreams = true;
    if (params && params->GetConnectionMode() != CConnectParam::ModeSessionPlayer)
        testfeature::PrivateStreamTestFeature::TryStart(session.GetSessionID(), session.GetParticipantManager(),
                                                        session.GetSocket(), partner);
#endif
}

} // namespace

std::span<const eEventType> CServerClientBaseGUI::RegisteredEventTypes()
{
    static constexpr eEventType types[] = {
        rdshared::EVENT_MEETING_NEW_PARTICIPANT,         rdshared::EVENT_MEETING_REMOVED_PARTICIPANT,
        rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT,     rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED,
        rdshared::EVENT_MEETING_SETTINGS_CHANGE,         rdshared::EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED,
        rdshared::EVENT_SERVER_INFO_RECEIVED,            rdshared::EVENT_VOICE_SENDER_ACTIVITY_STATUS,
    };
    return types;
}

CServerClientBaseGUI::CServerClientBaseGUI(std::shared_ptr<CConnectParam> connectParam)
    : CServerClientBase(std::move(connectParam)),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [this] { return L"CServerClientBaseGUI[" + std::to_wstring(GetSessionID()) + L"]"; }))
{
    // The session owns its channel map; a caller may have made one already.
    if (const auto& params = GetConnectParam(); params && !params->MultiMediaChannels)
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
    // Keeps the screen saver and the display's sleep away while a session exists: once now, then
    // at every interval. The callback holds nothing of the session, so a run that is under way
    // while the session goes harms nothing.
    const auto keepAwake = [] { rdplatform::DisplayPower::Current().ReportUserActivity(); };
    keepAwake();
    m_keepAwakeTimer = rdhelper::RecurringTimer::Create(keepAwake, kKeepAwakeInterval, true);
    if (m_keepAwakeTimer->IsStopped())
        m_keepAwakeTimer.reset();
}

CServerClientBaseGUI::~CServerClientBaseGUI()
{
#if defined(RD_TEST_FEATURES)
    testfeature::PrivateStreamTestFeature::Forget(GetSessionID());
#endif
    if (const auto& hub = Hub())
        for (const eEventType type : RegisteredEventTypes())
            hub->TryUnregisterEvent(type, this);
    if (m_keepAwakeTimer)
        m_keepAwakeTimer->Stop();
    // The partners' video channels end with the session, though its parameters may live on.
    if (const auto channels = Channels())
        channels->RemoveAll();
    {
        std::lock_guard lock(m_connectionsLock);
        m_connections.clear();
    }
}

void CServerClientBaseGUI::InitParticipantManager()
{
    CServerClientBase::InitParticipantManager();
    m_accountSync.reset();
    m_accountSync = std::make_unique<ParticipantAccountSync>(GetParticipantManager());
}

void CServerClientBaseGUI::SetSocket(std::shared_ptr<rdshared::CPseudoSocket> socket)
{
    CServerClientBase::SetSocket(socket);
    const auto manager = GetDataTransceiverManager();
    const auto& params = GetConnectParam();
    if (manager && !(params && params->GetConnectionMode() == CConnectParam::ModeSessionPlayer))
        manager->SetSocket(socket);
}

void CServerClientBaseGUI::InitSession(std::weak_ptr<CServerClientBaseGUI> self)
{
    const std::shared_ptr<CServerClientBaseGUI> session = self.lock();
    {
        std::lock_guard lock(m_selfLock);
        m_self = self;
    }
    if (session)
        for (const eEventType type : RegisteredEventTypes())
            Hub()->RegisterEvent(type, session);

    const auto& params = GetConnectParam();
    const auto manager = GetDataTransceiverManager();
    if (params && params->GetConnectionMode() != CConnectParam::ModeSessionPlayer && manager) {
        const int32_t role = GetSessionSide() == static_cast<int>(kSideControlling)
                                 ? DataTransceiverManagerGUI::kRoleControlling
                                 : DataTransceiverManagerGUI::kRoleIncoming;
        manager->Initialize(role, GetParticipantManager(), rdshared::UserSettingsInstance.Get(), params, GetSocket());
    }
    StartTestFeatures(*this);
    auto receiver = rdmultimedia::AudioConferenceHolder::GetVoiceReceiver();
    std::lock_guard lock(m_voiceReceiverLock);
    m_voiceReceiver = std::move(receiver);
}

bool CServerClientBaseGUI::ReceivedPartnerCapability(const BCommand& command)
{
    return ReceivedPartnerSessionEvent(command);
}

void CServerClientBaseGUI::HandleSessionTerminate(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU32(ParamTerminateReason).value != kReasonInactiveTimeout)
        return;
    RD_LOG(LogLevel::Info, L"CServerClientBaseGUI::HandleSessionTerminate: Inactive session has timed out");
    ShowTimeoutNotification();
}

void CServerClientBaseGUI::ForwardRecorderNotification(int32_t) {}

void CServerClientBaseGUI::OnCameraActiveChanged(bool) {}

void CServerClientBaseGUI::HandleEvent(eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (type == rdshared::EVENT_VOICE_SENDER_ACTIVITY_STATUS) {
        OnVoiceSenderActivity(kVoiceActivityShowWidget);
        return;
    }
    if (!properties || rdshared::EventSessionId(*properties) != GetSessionID())
        return;
    switch (type) {
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT: {
        const ParticipantIdentifier participant =
            ParticipantFromEventValue(properties->GetInt64(rdshared::EventParam::ParticipantID));
        const auto manager = GetParticipantManager();
        const auto channels = Channels();
        if (channels && (!manager || participant != manager->GetMyParticipantIdentifier()))
            channels->GetVideoChannelSlot(participant);
        StartTestFeatures(*this);
        break;
    }
    case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT:
        UpdateTransceiverParticipants();
        break;
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT:
    case rdshared::EVENT_MEETING_SETTINGS_CHANGE:
        UpdateControlButtons();
        break;
    case rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED:
        // Rights and settings that arrived during the synchronisation found it unfinished and left
        // the panel's buttons as they were; a session on streams gets all of them then.
        UpdateControlButtons();
        UpdateTransceiverParticipants();
        StartDataTransceiver();
        StartTestFeatures(*this);
        ConnectVoiceSender();
        break;
    case rdshared::EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED:
        HandleNewRemoteFileInFileShareWidget();
        break;
    default:
        break;
    }
}

void CServerClientBaseGUI::ConnectVoiceSender()
{
    const auto sender = rdmultimedia::AudioConferenceHolder::GetVoiceSenderIfExists();
    if (!sender)
        return;
    const std::weak_ptr<CServerClientBaseGUI> weak = GetWeakSelf();
    rdmultimedia::VoiceSender::ActivityStatusSlot slot([weak](rdmultimedia::VoiceSenderActivityStatus status) {
        if (const auto self = weak.lock())
            self->OnVoiceSenderActivity(status);
    });
    // The sender drops the slot once the session has gone.
    sender->ConnectActivityStatusObserver(slot.track_foreign(weak));
}

void CServerClientBaseGUI::ConnectParticipantManager()
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    const std::weak_ptr<CServerClientBaseGUI> weak = GetWeakSelf();
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(manager->ConnectStreamRegistered([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->OnNewStreamRegistered(stream);
    }));
    connections.emplace_back(manager->ConnectSubscriptionChanged(
        [weak](const rdhelper::DataStream& stream, const ParticipantIdentifier& participant, bool subscribed) {
            if (const auto self = weak.lock())
                self->OnStreamSubscriptionChanged(stream, participant, subscribed);
        }));
    connections.emplace_back(manager->ConnectStreamClosed([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->OnStreamClosed(stream);
    }));
    std::lock_guard lock(m_connectionsLock);
    for (auto& connection : connections)
        m_connections.emplace_back(std::move(connection));
}

bool CServerClientBaseGUI::Received_Info(const std::shared_ptr<BCommand>& command)
{
    // The partner's Info names its participant as the network side stamped it.
    if (command)
        StartTestFeatures(*this, command->GetParticipantId());
    const auto transceiver = GetDataTransceiverManager();
    if (!transceiver || !command)
        return true;
    transceiver->ReceivedInfo(command);
    const auto manager = GetParticipantManager();
    if (manager && manager->GetSyncState() == kSyncStateSynchronised)
        transceiver->ReceivedInfoForSession(command->GetParticipantId(),
                                            AccessControlForParticipant(command->GetParticipantId()));
    return true;
}

void CServerClientBaseGUI::Received_ConferenceInfo(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    // The conference information is a meeting's; any other session keeps what it had.
    if (const auto& params = GetConnectParam(); !params || params->GetConnectionMode() != CConnectParam::ModeMeeting) {
        RD_LOG_LIMITED(*m_logLimiter, L"conference information outside a meeting", LogLevel::Warning,
                       boost::wformat(L"CServerClientBaseGUI::Received_ConferenceInfo: session %1% is no meeting, "
                                      L"the conference information is dropped") %
                           GetSessionID());
        return;
    }
    if (const auto& params = GetConnectParam()) {
        std::lock_guard lock(m_conferenceLock);
        if (const auto value = command->GetParamU32(1); value.length)
            params->ConferenceValue = static_cast<int32_t>(value.value);
        if (command->HasParam(2)) {
            const auto numbers = command->GetParamVectorOfString(2);
            if (numbers.length)
                params->ConferencePhoneNumbers.assign(numbers.value.begin(), numbers.value.end());
            else
                RD_LOG_LIMITED(*m_logLimiter, L"conference phone numbers", LogLevel::Error,
                               L"CServerClientBaseGUI::Received_ConferenceInfo: exception when deserializing phone "
                               L"numbers: malformed list");
        }
        if (const auto text = command->GetParamString(3); text.length)
            params->ConferenceText1 = text.value;
        if (const auto text = command->GetParamString(4); text.length)
            params->ConferenceText2 = text.value;
        if (const auto flag = command->GetParamBool(5); flag.length)
            params->ConferenceFlag = flag.value;
    }
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(GetSessionID()));
    Hub()->RaiseEvent(rdshared::EVENT_PHONE_CONFERENCE_DATA_CHANGED, properties);
    // The meeting's configuration reaches its widget only this way, never from a partner.
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    if (self && manager)
        if (const auto widget = std::dynamic_pointer_cast<RDWidgetAudioConference>(
                manager->FindWidget(WidgetTypeAudioConference, self)))
            widget->ReceivedConferenceInfo(*command);
}

void CServerClientBaseGUI::StopRemoteAudio() {}

void CServerClientBaseGUI::ActivateRemoteAudio() {}

bool CServerClientBaseGUI::IsRemoteAudioActive() { return false; }

void CServerClientBaseGUI::AutoStartRemoteAudio() {}

bool CServerClientBaseGUI::IsAudioPreferencesAvailable() { return false; }

std::shared_ptr<CSessionRecorder> CServerClientBaseGUI::GetSessionRecorder() { return nullptr; }

std::shared_ptr<ILocalDesktop> CServerClientBaseGUI::GetLocalDesktop() { return nullptr; }

// The session-list widgets come with the widget manager; until it exists there is none to refresh.
void CServerClientBaseGUI::RefreshSessionListWidgets() {}

void CServerClientBaseGUI::OnNewStreamRegistered(const rdhelper::DataStream& stream)
{
    const auto manager = GetParticipantManager();
    if (!manager || stream.flag102 || stream.source == manager->GetMyParticipantIdentifier())
        return;
    if (IsAutoSubscribedStreamType(stream.type))
        manager->CheckAndSubscribeNewStream(stream);
}

void CServerClientBaseGUI::OnStreamClosed(const rdhelper::DataStream&) {}

std::shared_ptr<IRDWidget> CServerClientBaseGUI::GetAudioConferenceWidget() { return nullptr; }

void CServerClientBaseGUI::HandleNewRemoteFileInFileShareWidget() {}

void CServerClientBaseGUI::AttachFileBoxWidget()
{
    const auto& params = GetConnectParam();
    const auto manager = GetDataTransceiverManager();
    const auto self = LockSelf();
    if (!params || !params->DataTransceiver || !manager || !self)
        return;
    manager->ConnectFileBoxWidget(params, GetSocket(), self);
}

std::weak_ptr<CServerClientBaseGUI> CServerClientBaseGUI::GetWeakSelf() const
{
    std::lock_guard lock(m_selfLock);
    return m_self;
}

void CServerClientBaseGUI::SetCameraActive(bool active)
{
    if (m_cameraActive.exchange(active) != active)
        OnCameraActiveChanged(active);
}

bool CServerClientBaseGUI::IsCameraActive() const { return m_cameraActive.load(); }

void CServerClientBaseGUI::SetControl(std::weak_ptr<IControl> control)
{
    std::lock_guard lock(m_controlLock);
    m_control = std::move(control);
}

std::weak_ptr<IControl> CServerClientBaseGUI::GetControl() const
{
    std::lock_guard lock(m_controlLock);
    return m_control;
}

void CServerClientBaseGUI::SetDataTransceiverManager(std::shared_ptr<DataTransceiverManagerGUI> manager)
{
    std::lock_guard lock(m_transceiverLock);
    m_dataTransceiverManager = std::move(manager);
}

std::shared_ptr<DataTransceiverManagerGUI> CServerClientBaseGUI::GetDataTransceiverManager() const
{
    std::lock_guard lock(m_transceiverLock);
    return m_dataTransceiverManager;
}

void CServerClientBaseGUI::SetParticipantTransferRight(const ParticipantIdentifier& participant, bool allowed)
{
    if (const auto manager = GetDataTransceiverManager())
        manager->SetParticipantRight(participant, kTransferRightKind, allowed, GetAccessControl());
}

void CServerClientBaseGUI::SetAllParticipantsTransferRight(bool allowed)
{
    const auto transceiver = GetDataTransceiverManager();
    const auto manager = GetParticipantManager();
    if (!transceiver || !manager)
        return;
    const rdclientbase::RCAccessControl access = GetAccessControl();
    for (const ParticipantIdentifier& participant : manager->GetParticipantIdentifiers())
        transceiver->SetParticipantRight(participant, kTransferRightKind, allowed, access);
}

void CServerClientBaseGUI::SetTransceiverParticipantInfo(const ParticipantIdentifier& participant, uint32_t value)
{
    if (const auto manager = GetDataTransceiverManager())
        manager->SetParticipantInfo(participant, value);
}

std::shared_ptr<rdmultimedia::MultiMediaChannels> CServerClientBaseGUI::Channels() const
{
    const auto& params = GetConnectParam();
    return params ? params->MultiMediaChannels : nullptr;
}

uint32_t CServerClientBaseGUI::GetActiveMultiMediaChannels() const
{
    const auto channels = Channels();
    return channels ? channels->GetActiveChannels() : 0;
}

uint32_t CServerClientBaseGUI::GetEnabledMultiMediaChannels() const
{
    const auto channels = Channels();
    return channels ? channels->GetRequestedChannels() : 0;
}

rdhelper::ParticipantIdentifier CServerClientBaseGUI::GetSessionPartner() const { return {}; }

void CServerClientBaseGUI::SetEnabledMultiMediaChannels(uint32_t enabled)
{
    const auto channels = Channels();
    if (!channels)
        return;
    // A two-party session has no camera stream to subscribe to: the session itself carries the
    // video to its partner, so switching it on subscribes the partner, and the step below then
    // enables it as it enables a meeting's subscribers.
    const auto& params = GetConnectParam();
    const bool turningOn = (channels->GetRequestedChannels() & kVideoChannel) == 0 && (enabled & kVideoChannel) != 0;
    const ParticipantIdentifier partner = GetSessionPartner();
    if (turningOn && params && params->GetConnectionMode() != CConnectParam::ModeMeeting &&
        partner != ParticipantIdentifier())
        channels->GetQoS()->SetReceiverSubscribed(GetWeakSelf(), partner, true);
    channels->SetRequestedChannels(enabled, GetWeakSelf());
}

uint32_t CServerClientBaseGUI::GetPermittedMultiMediaChannels() const
{
    const auto channels = Channels();
    return channels ? channels->GetAllowedChannels() : 0;
}

void CServerClientBaseGUI::SetPermittedMultiMediaChannels(uint32_t permitted)
{
    if (const auto channels = Channels())
        channels->SetAllowedChannels(permitted);
}

std::wstring CServerClientBaseGUI::GetConferenceFirstText() const
{
    std::lock_guard lock(m_conferenceLock);
    const auto& params = GetConnectParam();
    return params ? params->ConferenceText1 : std::wstring();
}

std::wstring CServerClientBaseGUI::GetConferenceSecondText() const
{
    std::lock_guard lock(m_conferenceLock);
    const auto& params = GetConnectParam();
    return params ? params->ConferenceText2 : std::wstring();
}

std::list<std::wstring> CServerClientBaseGUI::GetConferencePhoneNumbers() const
{
    std::lock_guard lock(m_conferenceLock);
    const auto& params = GetConnectParam();
    return params ? params->ConferencePhoneNumbers : std::list<std::wstring>();
}

int32_t CServerClientBaseGUI::GetConferenceValue() const
{
    std::lock_guard lock(m_conferenceLock);
    const auto& params = GetConnectParam();
    return params ? params->ConferenceValue : 4;
}

void CServerClientBaseGUI::SetConferenceValue(int32_t value)
{
    std::lock_guard lock(m_conferenceLock);
    if (const auto& params = GetConnectParam())
        params->ConferenceValue = value;
}

void CServerClientBaseGUI::SetConferenceSecondText(const std::wstring& text)
{
    std::lock_guard lock(m_conferenceLock);
    if (const auto& params = GetConnectParam())
        params->ConferenceText2 = text;
}

CServerClientBaseGUI::eSCMD_RT CServerClientBaseGUI::CloseDialogAnswer(const SCollabConfigCloseDialog& config,
                                                                       int32_t button)
{
    if (button == IMessageBox::OtherButton)
        return config.otherResult;
    if (button == IMessageBox::DefaultButton)
        return config.defaultResult;
    return eSCMD_RT_None;
}

std::shared_ptr<IMessageBox> CServerClientBaseGUI::MakeCloseDialog(const SCollabConfigCloseDialog& config) const
{
    const CMessageBoxImpl box(rdshared::TextKey(L"IDS_INFORMATION"), rdshared::TextKey(config.messageKey),
                              {config.defaultCaption, kCancelCaption, config.otherCaption, 0});
    if (box.HasBox())
        box.GetBox()->SetCancelButton(IMessageBox::DefaultButton);
    return box.GetBox();
}

void CServerClientBaseGUI::ShowCloseDialog(const SCollabConfigCloseDialog& config, CloseDialogResult result)
{
    const std::shared_ptr<CServerClientBaseGUI> self = LockSelf();
    if (!self)
        return;
    std::shared_ptr<IMessageBox> box;
    {
        std::lock_guard lock(m_closeDialogLock);
        if (m_closeDialog.lock())
            return;
        box = MakeCloseDialog(config);
        if (!box)
            return;
        m_closeDialog = box;
    }
    const std::weak_ptr<IMessageBox> weakBox = box;
    AddMessageBox(box);
    box->Show([self, config, result = std::move(result), weakBox](IMessageBox::MessageBoxButton button, bool) {
        {
            std::lock_guard lock(self->m_closeDialogLock);
            self->m_closeDialog.reset();
        }
        if (result)
            result(CloseDialogAnswer(config, button));
        if (const auto answered = weakBox.lock())
            self->RemoveMessageBox(answered);
    });
}

CServerClientBaseGUI::eSCMD_RT CServerClientBaseGUI::RunCloseDialogModal(const SCollabConfigCloseDialog& config)
{
    const std::shared_ptr<IMessageBox> box = MakeCloseDialog(config);
    return box ? CloseDialogAnswer(config, box->ShowModal()) : eSCMD_RT_None;
}

void CServerClientBaseGUI::ClearPresenterSettings()
{
    const auto manager = GetParticipantManager();
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!manager || !settings)
        return;
    for (const wchar_t* key : {rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                               rdshared::UserSettingsKeys::ParticipantStartedDirectionChange}) {
        const ParticipantIdentifier participant = ParticipantFromEventValue(settings->GetInt64(key));
        if (manager->HasParticipant(participant))
            settings->SetValue(key, static_cast<int64_t>(ParticipantIdentifier().ToUInt64()), false,
                               rdhelper::ChangedByLogic);
    }
}

void CServerClientBaseGUI::ShowTimeoutNotification()
{
    const auto manager = GetParticipantManager();
    const std::wstring name =
        manager ? manager->GetPartnerDisplayName(0) : GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    std::wstring text;
    try {
        text = (boost::wformat(GetLocalizedWString(L"IDS_SESSION_TIMEOUT_TIMED_OUT")) % name).str();
    } catch (const boost::io::format_error&) {
        text.clear();
    }
    if (text.empty())
        return;
    const auto window = MainWindowInstance.Get();
    if (!window)
        return;
    auto data = std::make_shared<TrayNotificationData>();
    data->iconType = kTimeoutNotificationKind;
    data->message = text;
    data->flags = 0;
    CMainThreadCall::RunOrPost([window, data] { window->ShowNotification(data); });
}

void CServerClientBaseGUI::ApplyCapacityReport(const std::vector<ClientCapacity>& capacities)
{
    uint32_t minimumCapacity = std::numeric_limits<uint32_t>::max();
    int32_t minimumReliability = std::numeric_limits<int32_t>::max();
    for (const ClientCapacity& entry : capacities) {
        if (entry.capacity == 0 || entry.reliability <= 0)
            continue;
        minimumCapacity = std::min(minimumCapacity, entry.capacity);
        minimumReliability = std::min(minimumReliability, entry.reliability);
    }
    if (const auto& params = GetConnectParam())
        params->SetCapacity({1, minimumCapacity, static_cast<uint32_t>(minimumReliability)});
    if (minimumReliability < 2)
        return;
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(GetSessionID()));
    properties->SetUInt(PropertyCapacity, minimumCapacity);
    Hub()->RaiseEvent(rdshared::EVENT_MINIMUM_CAPACITY_CHANGED, properties);
}

bool CServerClientBaseGUI::IsAudioWidgetCreated() const { return m_audioWidgetCreated.load(); }

void CServerClientBaseGUI::SetAudioWidgetCreated(bool created) { m_audioWidgetCreated.store(created); }

void CServerClientBaseGUI::OnVoiceSenderActivity(int32_t status)
{
    if (!CMainThreadCall::GetLoop())
        return;
    if (!CMainThreadCall::IsMainThread()) {
        const auto self = LockSelf();
        if (self && status == kVoiceActivityShowWidget)
            CMainThreadCall::Post([self, status] { self->OnVoiceSenderActivity(status); });
        return;
    }
    if (status != kVoiceActivityShowWidget)
        return;
    const auto manager = GetParticipantManager();
    if (!manager || manager->CheckSessionOptions())
        return;
    if (const auto widget = GetAudioConferenceWidget()) {
        widget->ShowView();
        widget->Activate(IRDWidget::kActivateExpandAndFlash);
    }
}

void CServerClientBaseGUI::UpdateTransceiverParticipants()
{
    const auto manager = GetParticipantManager();
    const auto transceiver = GetDataTransceiverManager();
    if (!manager || manager->GetSyncState() != kSyncStateSynchronised || !transceiver)
        return;
    const std::vector<ParticipantIdentifier> participants = manager->GetParticipantIdentifiers();
    std::vector<ParticipantIdentifier> granted;
    {
        std::lock_guard lock(m_controlGrantsLock);
        std::erase_if(m_controlGrants, [&](const ParticipantIdentifier& id) {
            return std::find(participants.begin(), participants.end(), id) == participants.end();
        });
        granted.assign(m_controlGrants.begin(), m_controlGrants.end());
    }
    // Everybody as the control of nobody in particular allows; then those given it by their rows.
    transceiver->UpdateParticipants(participants, AccessControlForParticipant(ParticipantIdentifier()));
    for (const ParticipantIdentifier& id : granted)
        transceiver->UpdateParticipantClipboard(id, true, AccessControlForParticipant(id));
}

void CServerClientBaseGUI::SetParticipantRemoteControl(const ParticipantIdentifier& participant, bool granted)
{
    std::lock_guard lock(m_controlGrantsLock);
    if (granted)
        m_controlGrants.insert(participant);
    else
        m_controlGrants.erase(participant);
}

rdclientbase::RCAccessControl
CServerClientBaseGUI::AccessControlForParticipant(const ParticipantIdentifier& participant)
{
    rdclientbase::RCAccessControl access = GetAccessControl();
    std::lock_guard lock(m_controlGrantsLock);
    if (!m_controlGrants.empty() && m_controlGrants.count(participant) == 0 &&
        access.getRemoteControl() == rdclientbase::RCAccessControl::Allowed)
        access.setRemoteControl(rdclientbase::RCAccessControl::Denied);
    return access;
}

void CServerClientBaseGUI::StartDataTransceiver()
{
    const auto& params = GetConnectParam();
    const auto transceiver = GetDataTransceiverManager();
    if (!params || !params->DataTransceiver || !transceiver)
        return;
    transceiver->Start(params, GetSocket(), GetWeakSelf());
}

void CServerClientBaseGUI::NotifyWidgetsSessionReady()
{
    const auto widgets = CWidgetManager::GetInstance();
    if (const auto self = widgets ? LockSelf() : nullptr)
        widgets->NotifySessionReady(self);
}

void CServerClientBaseGUI::UpdateControlButtons()
{
    const auto control = GetControl().lock();
    const auto& params = GetConnectParam();
    if (!control || !params || !HasControlButtons(params->GetConnectionMode()))
        return;
    SessionWidgetSettings settings;
    if (GetSessionWidgetSettingsIfSynchronised(*this, settings))
        control->ApplyWidgetSettings(settings);
}

void CServerClientBaseGUI::OnStreamSubscriptionChanged(const rdhelper::DataStream& stream,
                                                       const ParticipantIdentifier& participant, bool subscribed)
{
    const auto manager = GetParticipantManager();
    if (!manager || stream.type != kCameraStreamType || stream.source != manager->GetMyParticipantIdentifier())
        return;
    const auto channels = Channels();
    if (channels)
        channels->GetQoS()->SetReceiverSubscribed(GetWeakSelf(), participant, subscribed);
    if (!subscribed)
        return;
    if (const auto camera = rdmultimedia::CCamera::GetExistingInstance())
        camera->OptimizeEncParameters(true);
}

} // namespace rdgui
