/*
 * Joins the audio states of a conference panel with the voice transport and the sessions it
 * serves. A button or a device reading writes a state into the model; the model's change signal
 * returns through the slots connected in Init, and the handlers then start or stop the
 * transmission and update the view on the main thread. Reports of the voice transport arrive in
 * observers, become a display state and are posted to the view. Widget flag A in the model records
 * that sending was started. Init needs a widget already owned by a shared pointer, since the
 * exchange and the posted calls depend on LockSelf.
 */
#include "gui/widgets/AudioConferenceWidget.h"

#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/AudioConferenceVoice.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace audioconferencewidget {

// The question's buttons: "Switch" and "Cancel".
constexpr int kButtonSwitch = 45;
constexpr int kButtonCancel = 2;

// The pointer form of any_cast gives null for an empty value or another type instead of throwing,
// so such a value counts as NotConnected.
RDWidgetAudioConferenceModel::AudioState StateOf(const std::any& value)
{
    if (const auto* state = std::any_cast<RDWidgetAudioConferenceModel::AudioState>(&value))
        return *state;
    return RDWidgetAudioConferenceModel::NotConnected;
}

} // namespace audioconferencewidget

using namespace audioconferencewidget;

AudioConferenceWidget::AudioConferenceWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                                             std::shared_ptr<AudioConferenceVoice> voice)
    : RDWidgetViewBridge(control, 0, collapsed),
      m_voice(voice ? std::move(voice) : AudioConferenceVoice::Standard()),
      m_model(RDWidgetAudioConferenceModel::Create())
{
}

// The order matters: the model's slots hold a plain pointer to the widget, so they are cut before
// StopSendingAudio writes flag A into the model. The voice transport is released last because
// StopSendingAudio still uses it.
AudioConferenceWidget::~AudioConferenceWidget()
{
    if (m_exchange)
        m_exchange->Stop();
    m_model->DisconnectAll();
    RD_LOG(Info, L"AudioConference Widget Closed");
    StopSendingAudio();
    m_voice->Release();
}

// Gives null before a shared pointer owns the widget and again once its destruction has begun, so
// callers test the result before they post work that uses it.
std::shared_ptr<AudioConferenceWidget> AudioConferenceWidget::LockSelf() const
{
    return std::static_pointer_cast<AudioConferenceWidget>(GetWeakSelf().lock());
}

std::shared_ptr<IRDWidget> AudioConferenceWidget::GetWidget() const
{
    // Two interface bases: the one the widget manager holds.
    return std::static_pointer_cast<RDWidgetModel>(LockSelf());
}

// A meeting is recognised by the first session alone. Otherwise one supporting session decides for
// 1, whatever its place in the list; an active and an inactive session, both without support, give
// 2, and an empty list gives 0. MicrophoneStateDidChanged refuses only 0, so a session that is
// still starting does not block the microphone.
int AudioConferenceWidget::GetFeatureSupport() const
{
    const auto sessions = GetSessions();
    if (!sessions.empty() && sessions.front()->IsMeetingConnection())
        return 1;
    int answer = 0;
    for (const auto& session : sessions) {
        if (session->IsFeatureSupported())
            return 1;
        if (!session->IsSessionActive())
            answer = 2;
    }
    return answer;
}

void AudioConferenceWidget::Init()
{
    if (const auto self = LockSelf()) {
        // The exchange follows the country list and shows it.
        m_exchange =
            AudioConferenceExchange::Create(m_model, std::static_pointer_cast<AudioConferenceExchange::IHost>(self));
        // The model's slots hold the widget by a plain pointer: the connections end with it.
        m_modelConnections.emplace_back(m_model->ConnectSessionNumberChanged([this] { DisplaySessionNumber(); }));
        m_modelConnections.emplace_back(
            m_model->ConnectMicrophoneStateChanged([this](const std::any& previous) { OnMicrophoneStateChanged(previous); }));
        m_modelConnections.emplace_back(
            m_model->ConnectSpeakerStateChanged([this](const std::any& previous) { OnSpeakerStateChanged(previous); }));
        m_modelConnections.emplace_back(m_model->ConnectVoiceModeChanged([this](bool voice) { OnVoiceModeChanged(voice); }));
    }
    // The modes are set after the slots are connected, so a change signalled from here on finds
    // its handler.
    m_model->SetMainMode(0, true);
    m_model->SetPhoneMode(2, true);
}

void AudioConferenceWidget::OnSessionAdded(const SessionWeak& weak)
{
    m_model->SetSession(weak.lock());
    if (const auto session = weak.lock()) {
        // Without a sender yet, nothing is connected here; ConnectVoiceObservers does it at the
        // first show for the sessions present by then.
        if (m_voice->SenderExists()) {
            const std::weak_ptr<void> tracked = GetWeakSelf();
            m_voice->ConnectSessionActivity(
                session->GetSessionID(), [this](bool active) { OnSessionActivityChanged(active); }, tracked);
        }
        if (m_exchange)
            m_exchange->ApplyConferenceSettings();
        // Must come before the microphone decision below, which reads the voice right from the
        // model.
        ApplyVoiceRight(session);
        if (m_exchange)
            m_exchange->AcquireCountryListIfNeeded();
        if (StartsWithAudio(session) && m_model->GetExtendedMode() == 1) {
            if (m_model->GetVoiceRight() && m_model->GetMicrophoneState() != AudioState::NotConnected)
                m_model->SetMicrophoneState(AudioState::On);
            else
                m_model->SetRestoreMicrophone(true);
        }
    }
    RefreshDeviceStates();
}

// Outside a meeting the right is simply granted. In a meeting it comes from the own participant's
// rights in the first session: rights 6 contain bit 2 and allow voice, rights 5 do not. Without a
// participant manager the stored right stays as it was.
void AudioConferenceWidget::ApplyVoiceRight(const SessionPtr& session)
{
    if (!session->IsMeetingConnection()) {
        m_model->SetVoiceRight(true);
        return;
    }
    const auto first = GetFirstSession();
    const auto participants = first ? first->GetParticipantManager() : nullptr;
    if (!participants)
        return;
    const uint32_t rights = participants->GetRights(participants->GetMyParticipantIdentifier(), kVoiceRightKind);
    m_model->SetVoiceRight((rights & kVoiceRightBit) != 0);
}

void AudioConferenceWidget::OnSessionRemoved(const SessionWeak& weak)
{
    if (const auto session = weak.lock(); session && m_voice->SenderExists())
        m_voice->DisconnectSessionActivity(session->GetSessionID());
}

void AudioConferenceWidget::OnSessionNotification(const SessionWeak& weak)
{
    if (!weak.lock()) {
        RD_LOG(Info, L"SCB pointer not available. No notification sent to widget.");
        return;
    }
    // Flag C is a request that works once: it switches the microphone on at the next notification
    // of a live session and is then cleared.
    if (m_model->GetWidgetFlagC()) {
        m_model->SetMicrophoneState(AudioState::On);
        m_model->SetWidgetFlagC(false);
    }
}

std::wstring AudioConferenceWidget::GetTitle() const { return GetLocalizedWString(L"IDS_WIDGET_AUDIO_TITLE"); }

// Extended mode 1 offers the audio settings to everyone. In the other modes the entries belong to
// the organizer, so anyone else gets an empty menu.
std::vector<RDWidgetMenuItem> AudioConferenceWidget::GetWidgetMenuItems()
{
    const int mode = m_model->GetExtendedMode();
    if (mode == 1)
        return {{kMenuAudioSettings, GetLocalizedWString(L"IDS_AUDIO_SETTINGS"), true, false}};
    std::vector<RDWidgetMenuItem> items;
    if (m_model->IsOrganizer()) {
        items.push_back({kMenuConfigure, GetLocalizedWString(L"IDS_CONFERENCE_CONFIG"), true, false});
        if (mode == 2 || mode == 3)
            items.push_back({kMenuCopyDetails, GetLocalizedWString(L"IDS_CONFERENCE_COPY_DETAILS"), true, false});
    }
    return items;
}

void AudioConferenceWidget::OnWidgetMenuItem(uint32_t id)
{
    switch (id) {
    case kMenuAudioSettings:
        OpenAudioSettings();
        break;
    case kMenuCopyDetails:
        CopyToClipboard(m_model->GetConferenceText());
        break;
    case kMenuConfigure:
        OpenConfigurationDialog();
        break;
    default:
        break;
    }
}

// The voice objects are made before the observers are attached to them. The states set here are
// starting values; RefreshDeviceStates then lets the actual devices overrule them once the widget
// counts as initialised.
void AudioConferenceWidget::InitializeOnFirstShow()
{
    RDWidgetViewBridge::InitializeOnFirstShow();
    EnsureVoiceObjects();
    ConnectVoiceObservers();
    const auto first = GetFirstSession();
    m_model->SetMicrophoneState(first && StartsWithAudio(first) ? AudioState::On : AudioState::Muted);
    m_model->SetSpeakerState(AudioState::On);
    RefreshDeviceStates();
    // The first show may come before the model's changes reach the widget: the view starts right.
    ShowMicrophoneState(m_model->GetMicrophoneState());
    ShowSpeakerState(m_model->GetSpeakerState());
}

// The refresh happens once, at the first change that leaves the widget expanded; while it is
// collapsed the flag stays set. The handlers are called directly because an unchanged model state
// would raise no call to them.
void AudioConferenceWidget::WidgetExpansionStateChanged()
{
    RDWidgetViewBridge::WidgetExpansionStateChanged();
    if (IsCollapsed() || !m_refreshOnFirstExpansion)
        return;
    m_refreshOnFirstExpansion = false;
    MicrophoneStateDidChanged();
    SpeakerStateDidChanged();
    if (m_exchange)
        m_exchange->RefreshPhoneConference();
}

// A call from another thread is repeated on the main thread, and the captured pointer keeps the
// widget alive until then.
void AudioConferenceWidget::HideWidget(bool rememberState)
{
    if (!CMainThreadCall::IsMainThread()) {
        const auto self = LockSelf();
        CMainThreadCall::RunOrPost([self, rememberState] {
            if (self)
                self->HideWidget(rememberState);
        });
        return;
    }
    RDWidgetViewBridge::HideWidget(rememberState);
    if (!rememberState) {
        StopSendingAudio();
        m_model->SetMicrophoneState(AudioState::Muted);
    }
    // Read after the stop above, which clears flag A: a hide that forgets the state stores false
    // here, while one that remembers it stores true if audio was being sent.
    m_model->SetRestoreMicrophone(m_model->GetWidgetFlagA());
    if (m_model->GetExtendedMode() == 1 && rememberState) {
        m_savedMicrophone = m_model->GetMicrophoneState();
        m_savedSpeaker = m_model->GetSpeakerState();
    }
}

// Counterpart of a remembering hide in extended mode 1. The saved states start as NotConnected,
// and that is what a restore sets if no such hide came before.
void AudioConferenceWidget::UnhideWidget(bool restoreState)
{
    RDWidgetViewBridge::UnhideWidget(restoreState);
    if (m_model->GetExtendedMode() == 1 && restoreState) {
        m_model->SetMicrophoneState(m_savedMicrophone);
        m_model->SetSpeakerState(m_savedSpeaker);
    }
}

// Writes the model and nothing else; the change signal leads to MicrophoneStateDidChanged, which
// may still take the state back. NotConnected also turns to On, so a press tries again after a
// refusal.
void AudioConferenceWidget::ToggleMicrophone()
{
    m_model->SetMicrophoneState(m_model->GetMicrophoneState() == AudioState::On ? AudioState::Muted : AudioState::On);
}

void AudioConferenceWidget::ToggleSpeaker()
{
    m_model->SetSpeakerState(m_model->GetSpeakerState() == AudioState::On ? AudioState::Muted : AudioState::On);
}

void AudioConferenceWidget::ChooseMainMode(int mainMode)
{
    ChangeConferenceConfiguration(mainMode, m_model->GetPhoneMode(), m_model->GetCustomText());
}

void AudioConferenceWidget::ChangeConferenceConfiguration(int mainMode, int phoneMode, const std::wstring& customText)
{
    // Only the organizer configures: anyone else would set a mode the conference does not have.
    if (!m_model->IsOrganizer() || !m_exchange)
        return;
    m_exchange->ChangeConferenceConfiguration(mainMode, phoneMode, customText);
}

bool AudioConferenceWidget::ConfirmConferenceModeChange()
{
    if (!m_model->IsOrganizer())
        return false;
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"), rdshared::TextKey(L"IDS_CHANGE_CONFERENCE_MODE_MESSAGE"),
                        {kButtonSwitch, kButtonCancel, 0, 0});
    return box.ShowModal() == rdshared::IMessageBox::DefaultButton;
}

// A refused On is replaced by NotConnected in the model. That change comes back through
// OnMicrophoneStateChanged as a call of its own, which stops a running transmission and updates
// the view, so the refused call returns without doing either.
bool AudioConferenceWidget::MicrophoneStateDidChanged()
{
    const AudioState state = m_model->GetMicrophoneState();
    if (state == AudioState::On) {
        if (GetFeatureSupport() == 0) {
            RD_LOG(Warning, L"RDWidgetAudioConference::MicrophoneStateDidChanged: partner does not support audio");
            ShowWidgetMessage(L"IDS_WIDGETS_FEATURE_NOT_AVAILABLE", L"IDS_BUDDY_OLDVERSION");
            m_model->SetMicrophoneState(AudioState::NotConnected);
            return false;
        }
        if (!m_model->GetVoiceRight()) {
            ShowWidgetMessage(L"IDS_AUDIO_DENIED_MESSAGE", L"IDS_AUDIO_DENIED_TITLE");
            m_model->SetMicrophoneState(AudioState::NotConnected);
            return false;
        }
    }
    // Flag A keeps starts and stops from repeating. On to Muted finds it set and stops; Muted to
    // NotConnected then finds it clear and does nothing; On while already sending starts nothing
    // again.
    if (m_model->GetWidgetFlagA()) {
        if (state == AudioState::NotConnected || state == AudioState::Muted) {
            RD_LOG(Info, L"Send audio stopped");
            StopSendingAudio();
        }
    } else if (state == AudioState::On) {
        RD_LOG(Info, L"Send audio start");
        StartSendingAudio();
    }
    // The view's device follows: the setter only stores the value, the system's device is untouched.
    const AudioState shown = m_model->GetMicrophoneState();
    SetInputMuted(shown != AudioState::On);
    ShowMicrophoneState(shown);
    return true;
}

bool AudioConferenceWidget::SpeakerStateDidChanged()
{
    const AudioState state = m_model->GetSpeakerState();
    m_voice->SetPlaybackState(state == AudioState::On);
    SetOutputMuted(state != AudioState::On);
    ShowSpeakerState(state);
    return true;
}

void AudioConferenceWidget::RefreshDeviceStates()
{
    if (!IsInitialised())
        return;
    if (!CMainThreadCall::IsMainThread()) {
        const auto self = LockSelf();
        CMainThreadCall::RunOrPost([self] {
            if (self)
                self->RefreshDeviceStates();
        });
        return;
    }
    // A missing device wins over its mute flag: present false gives NotConnected even when muted
    // is true.
    const auto stateOf = [](const DeviceState& device) {
        return !device.present ? AudioState::NotConnected : device.muted ? AudioState::Muted : AudioState::On;
    };
    m_model->SetSpeakerState(stateOf(OutputDevice()));
    m_model->SetMicrophoneState(stateOf(InputDevice()));
    // Outside extended mode 1 a running transmission must not go on: the change to Muted reaches
    // MicrophoneStateDidChanged, which stops it.
    if (m_model->GetExtendedMode() != 1 && m_model->GetWidgetFlagA())
        m_model->SetMicrophoneState(AudioState::Muted);
}

// The signal carries the previous value, and an equal one means there is nothing to apply. The
// strong pointer in the lambda keeps the widget alive until the handler has run on the main
// thread.
void AudioConferenceWidget::OnMicrophoneStateChanged(const std::any& previous)
{
    if (StateOf(previous) == m_model->GetMicrophoneState())
        return;
    if (const auto self = LockSelf())
        CMainThreadCall::RunOrPost([self] { self->MicrophoneStateDidChanged(); });
}

void AudioConferenceWidget::OnSpeakerStateChanged(const std::any& previous)
{
    if (StateOf(previous) == m_model->GetSpeakerState())
        return;
    if (const auto self = LockSelf())
        CMainThreadCall::RunOrPost([self] { self->SpeakerStateDidChanged(); });
}

// Switching voice on makes the objects first, then activates the receiver, playback and the sender
// in that order. Switching it off stops playback and asks the exchange for the country list, but
// leaves the sender's active setting alone.
void AudioConferenceWidget::OnVoiceModeChanged(bool voice)
{
    if (voice)
        EnsureVoiceObjects();
    if (voice)
        m_voice->SetReceiverActive(true);
    m_voice->SetPlaybackState(voice);
    if (voice)
        m_voice->SetSenderActive(true);
    // The posted call needs the model and not the widget; the weak pointer turns it into nothing
    // if the model is gone by then.
    const std::weak_ptr<RDWidgetAudioConferenceModel> model = m_model;
    CMainThreadCall::Post([model, voice] {
        if (const auto m = model.lock())
            m->SetSpeakerState(voice ? AudioState::On : AudioState::NotConnected);
    });
    if (!voice && m_exchange)
        m_exchange->AcquireCountryListIfNeeded();
}

void AudioConferenceWidget::EnsureVoiceObjects() { m_voice->EnsureObjects(); }

// Covers the sessions present at the first show; later ones are connected in OnSessionAdded. The
// callbacks use a plain this, so the weak self pointer goes with them for tracking.
void AudioConferenceWidget::ConnectVoiceObservers()
{
    const std::weak_ptr<void> tracked = GetWeakSelf();
    m_voice->ConnectActivityStatus([this](int32_t status) { OnSenderActivityChanged(status); }, tracked);
    for (const auto& session : GetSessions())
        m_voice->ConnectSessionActivity(
            session->GetSessionID(), [this](bool active) { OnSessionActivityChanged(active); }, tracked);
    m_voice->ConnectPlaybackStatus([this](int32_t status) { OnReceivingStatus(status); }, tracked);
}

// Flag A is set even when no session qualifies, for example when the sole one is still starting.
// It records that sending was switched on, not that a partner receives voice.
void AudioConferenceWidget::StartSendingAudio()
{
    m_voice->SetSenderActive(true);
    for (const auto& session : GetSessions())
        if (session->IsFeatureSupported() || session->IsMeetingConnection())
            StartTransmissionForSession(session);
    m_model->SetWidgetFlagA(true);
}

void AudioConferenceWidget::StartTransmissionForSession(const SessionPtr& session)
{
    m_voice->StartTransmission(session->GetSessionID());
    SendControl(session, kControlVoice, 1);
}

// Unlike the start, this does not filter by feature support, so a session whose support has
// changed since is stopped too. The sender itself stays active.
void AudioConferenceWidget::StopSendingAudio()
{
    for (const auto& session : GetSessions())
        m_voice->StopTransmission(session->GetSessionID());
    m_model->SetWidgetFlagA(false);
}

void AudioConferenceWidget::SendControl(const SessionPtr& session, uint32_t code, uint64_t value)
{
    if (const auto& socket = session->GetSocket())
        socket->SendControl(code, value);
}

// The inner block releases m_statusLock before UpdateSendingStatus takes it again; std::mutex is
// not recursive, so holding it across the call would deadlock.
void AudioConferenceWidget::OnSenderActivityChanged(int32_t status)
{
    {
        std::lock_guard lock(m_statusLock);
        m_senderActivity = status;
    }
    UpdateSendingStatus();
}

void AudioConferenceWidget::OnSessionActivityChanged(bool active)
{
    {
        std::lock_guard lock(m_statusLock);
        m_sessionActivity = active;
    }
    UpdateSendingStatus();
}

// Status 4 with an active session shows On, status 1 shows NotConnected, and the rest shows Muted,
// including status 4 without activity. The self pointer is declared before the guard and so
// outlives it, which keeps the mutex valid until it is unlocked. Posting under the lock keeps the
// display calls in the order of the states they were made from.
void AudioConferenceWidget::UpdateSendingStatus()
{
    const auto self = LockSelf();
    if (!self)
        return;
    std::lock_guard lock(m_statusLock);
    const AudioState value = m_senderActivity == 4 && m_sessionActivity ? AudioState::On
                             : m_senderActivity == 1                    ? AudioState::NotConnected
                                                                        : AudioState::Muted;
    CMainThreadCall::Post([self, value] { self->ShowSendingStatus(value); });
}

void AudioConferenceWidget::OnReceivingStatus(int32_t status)
{
    RD_LOG(Verbose, boost::wformat(L"VoIP: VoiceReceivingStatusSlot %1%") % status);
    const AudioState value = status == 3 ? AudioState::On : status == 2 ? AudioState::Muted : AudioState::NotConnected;
    if (const auto self = LockSelf())
        CMainThreadCall::Post([self, value] { self->ShowReceivingStatus(value); });
}

void AudioConferenceWidget::ShowWidgetMessage(const std::wstring& messageKey, const std::wstring& titleKey)
{
    ShowMessageBox(GetLocalizedWString(messageKey), GetLocalizedWString(titleKey));
}

// The prompt takes index 0 and is the selected entry, so the record at index 0 of the list appears
// at index 1 of the names.
void AudioConferenceWidget::DisplayCountryNames(const CountryList& list)
{
    std::vector<std::wstring> names{GetLocalizedWString(L"IDS_SELECT_COUNTRY_DEMAND")};
    for (const auto& record : list)
        names.push_back(m_model->GetCountryDisplayName(record));
    const auto self = LockSelf();
    if (!self)
        return;
    CMainThreadCall::RunOrPost([self, names] { self->ShowCountryNames(names, 0); });
}

void AudioConferenceWidget::DisplaySessionNumber()
{
    const auto self = LockSelf();
    if (!self)
        return;
    CMainThreadCall::RunOrPost([self] {
        // A number that arrives before the widget was ever shown opens it.
        if (!self->IsInitialised())
            self->ToggleWidgetState();
        // The number is read when the lambda runs, so a newer one that arrived in the meantime is
        // shown.
        self->ShowSessionNumber(self->m_model->GetSessionNumber());
    });
}

void AudioConferenceWidget::ActivateConferenceWidget(uint32_t flags)
{
    const auto manager = CWidgetManager::GetInstance();
    const auto widget = GetWidget();
    if (manager && widget)
        manager->ActivateWidget(widget, flags);
}

void AudioConferenceWidget::SessionNumberNotAvailable()
{
    if (const auto self = LockSelf())
        CMainThreadCall::RunOrPost([self] { self->ShowSessionNumber(GetLocalizedWString(L"IDS_NOT_AVAILABLE")); });
}

void AudioConferenceWidget::CountryListNotAvailable()
{
    if (const auto self = LockSelf())
        CMainThreadCall::RunOrPost(
            [self] { self->ShowCountryNames({GetLocalizedWString(L"IDS_NOT_AVAILABLE")}, 0); });
}

// The partner's answers and a meeting's information go to the exchange, which keeps the model,
// the sessions and the acquirers in step.

void AudioConferenceWidget::ReportSessionNumberError()
{
    // The exchange does not exist before Init; a partner's answer that comes earlier is dropped,
    // here and in the similar methods below.
    if (m_exchange)
        m_exchange->OnSessionNumberError();
}

void AudioConferenceWidget::ReportPhoneTableError()
{
    if (m_exchange)
        m_exchange->OnCountryListError();
}

void AudioConferenceWidget::SetSessionNumber(const std::wstring& number)
{
    if (m_exchange)
        m_exchange->OnSessionNumberReceived(number);
}

void AudioConferenceWidget::SetPhoneTable(const std::vector<rdhelper::CountryPhoneData>& table)
{
    if (m_exchange)
        m_exchange->OnCountryListReceived(table);
}

void AudioConferenceWidget::SetConferenceText(const std::wstring& text) { m_model->SetCustomText(text); }

// The call state is stored as the extended mode, which decides the menu entries and whether a hide
// saves the device states.
void AudioConferenceWidget::SetCallState(int32_t state) { m_model->SetExtendedMode(state, false); }

void AudioConferenceWidget::ReceivedConferenceInfo(const rdhelper::BCommand& command)
{
    if (m_exchange)
        m_exchange->ReceivedConferenceInfo(command);
}

void AudioConferenceWidget::ReceivedPartnerConferenceCommand(const rdhelper::BCommand& command,
                                                             const std::shared_ptr<CServerClientBaseGUI>& session)
{
    if (m_exchange)
        m_exchange->ReceivedPartnerConferenceCommand(command, session);
}

} // namespace rdgui
