// The audio-conference widget of a session's side panel, without its Qt half: it joins the
// conference model (modes, dial-in data, microphone and speaker states) with the process's voice
// transport and the sessions it serves. Its conference exchange, made at Init, keeps the sessions'
// conference configuration in step and fetches the dial-in data; the widget is the exchange's host.
// A microphone switched on starts the voice sender's transmission to every session that supports
// it (with control 64/1 to the partner); muted or
// off, the transmission stops; the speaker switches the receiver's playback. Without the voice
// right, or with no partner able to take voice, the microphone does not go on and a message says
// why. The view half implements the display operations below on the main thread.
#pragma once

#include "gui/remote/RDWidgetAudioConference.h"
#include "gui/widgets/AudioConferenceExchange.h"
#include "gui/widgets/RDWidgetAudioConferenceModel.h"
#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/RDWidgetViewBridge.h"

#include <boost/signals2/connection.hpp>

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class AudioConferenceVoice;

class AudioConferenceWidget : public RDWidgetModel,
                              public RDWidgetViewBridge,
                              public RDWidgetAudioConference,
                              public AudioConferenceExchange::IHost {
public:
    using AudioState = RDWidgetAudioConferenceModel::AudioState;
    using CountryList = AudioConferenceExchange::CountryList;

    static constexpr uint32_t kType = 2;
    // The partner is told that voice comes.
    static constexpr uint32_t kControlVoice = 64;
    // The widget's menu entries.
    static constexpr uint32_t kMenuConfigure = 0;
    static constexpr uint32_t kMenuCopyDetails = 1;
    static constexpr uint32_t kMenuAudioSettings = 2;
    // The stream kind of voice in a meeting's rights, and the right's bit.
    static constexpr uint32_t kVoiceRightKind = 3;
    static constexpr uint32_t kVoiceRightBit = 2;

    AudioConferenceWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                          std::shared_ptr<AudioConferenceVoice> voice = {});
    ~AudioConferenceWidget() override;

    const std::shared_ptr<RDWidgetAudioConferenceModel>& GetModel() const { return m_model; }
    // Empty until Init.
    const std::shared_ptr<AudioConferenceExchange>& GetExchange() const { return m_exchange; }
    // 0 no partner takes voice, 1 one does (or a meeting), 2 a session still starting.
    int GetFeatureSupport() const;

    // The hooks of the widget manager.
    uint32_t GetWidgetType() const override { return kType; }
    void Init() override;
    void OnSessionAdded(const SessionWeak& session) override;
    void OnSessionRemoved(const SessionWeak& session) override;
    void OnSessionNotification(const SessionWeak& session) override;

    // The view half's calls.
    std::wstring GetTitle() const override;
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override;
    void OnWidgetMenuItem(uint32_t id) override;
    void InitializeOnFirstShow() override;
    void WidgetExpansionStateChanged() override;
    void HideWidget(bool rememberState) override;
    void UnhideWidget(bool restoreState) override;
    // The buttons: 1 becomes 2 (muted), anything else 1.
    void ToggleMicrophone();
    void ToggleSpeaker();
    // The organizer's choice of a main mode in the view, with the stored phone mode and text.
    void ChooseMainMode(int mainMode);
    // Applies a configuration of the organizer's (the configuration dialog's values).
    virtual void ChangeConferenceConfiguration(int mainMode, int phoneMode, const std::wstring& customText);

    // Main thread. Whether a microphone or speaker change stands; an undone one answers false.
    virtual bool MicrophoneStateDidChanged();
    virtual bool SpeakerStateDidChanged();
    // Main thread: reads the devices' mute state into the model.
    void RefreshDeviceStates();

    // Gets the voice sender and receiver and follows their reports.
    void EnsureVoiceObjects();
    void ConnectVoiceObservers();
    void StartSendingAudio();
    void StopSendingAudio();

    // The partner's telephone-conference data.
    void ReportSessionNumberError() override;
    void ReportPhoneTableError() override;
    void SetSessionNumber(const std::wstring& number) override;
    void SetPhoneTable(const std::vector<rdhelper::CountryPhoneData>& table) override;
    void SetConferenceText(const std::wstring& text) override;
    void SetCallState(int32_t state) override;
    void ReceivedConferenceInfo(const rdhelper::BCommand& command) override;
    void ReceivedPartnerConferenceCommand(const rdhelper::BCommand& command,
                                          const std::shared_ptr<CServerClientBaseGUI>& session) override;

    // The exchange's host.
    std::vector<SessionPtr> GetConferenceSessions() const override { return GetSessions(); }
    int GetConferenceSide() const override { return GetSCBType(); }
    void SessionNumberNotAvailable() override;
    void CountryListNotAvailable() override;
    void ActivateConferenceWidget(uint32_t flags) override;
    void DisplayCountryNames(const CountryList& list) override;
    void SynchronizeAudioDevices() override { RefreshDeviceStates(); }
    void DisplaySessionNumber() override;

    // IRDWidget: both bases answer alike.
    uint32_t GetType() const override { return kType; }
    void ShowView() override { RDWidgetModel::ShowView(); }
    void Activate(uint32_t flags) override { RDWidgetModel::Activate(flags); }
    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    bool IsAttached() const override { return RDWidgetModel::IsAttached(); }
    SessionPtr GetFirstSession() const override { return RDWidgetModel::GetFirstSession(); }
    std::shared_ptr<IRDWidget> GetWidget() const override;

    // A view's device model as the widget reads it.
    struct DeviceState {
        bool present = false;
        bool muted = false;
    };

protected:
    // The view's device models as the widget reads and sets them; a view without them answers
    // "no device".
    virtual DeviceState InputDevice() const { return {}; }
    virtual DeviceState OutputDevice() const { return {}; }
    virtual void SetInputMuted(bool) {}
    virtual void SetOutputMuted(bool) {}

    // Display operations of the view half, on the main thread.
    virtual void ShowMicrophoneState(AudioState) {}
    virtual void ShowSpeakerState(AudioState) {}
    virtual void ShowSendingStatus(AudioState) {}
    virtual void ShowReceivingStatus(AudioState) {}
    virtual void ShowSessionNumber(const std::wstring&) {}
    virtual void ShowCountryNames(const std::vector<std::wstring>&, int /*selected*/) {}
    virtual void ShowWidgetMessage(const std::wstring& messageKey, const std::wstring& titleKey);
    // The organizer is asked before the mode changes for everyone (main thread); anyone else, or
    // a program without boxes, gets false.
    bool ConfirmConferenceModeChange() override;
    virtual void OpenConfigurationDialog() {}
    virtual void OpenAudioSettings() {}
    virtual void CopyToClipboard(const std::wstring&) {}
    // Whether the session asks to start with the microphone on.
    virtual bool StartsWithAudio(const SessionPtr&) const { return false; }
    // The control value goes to the session's partner.
    virtual void SendControl(const SessionPtr& session, uint32_t code, uint64_t value);

    const std::shared_ptr<AudioConferenceVoice>& Voice() const { return m_voice; }

private:
    std::shared_ptr<AudioConferenceWidget> LockSelf() const;
    void OnMicrophoneStateChanged(const std::any& previous);
    void OnSpeakerStateChanged(const std::any& previous);
    void OnVoiceModeChanged(bool voice);
    void OnSenderActivityChanged(int32_t status);
    void OnSessionActivityChanged(bool active);
    void OnReceivingStatus(int32_t status);
    void UpdateSendingStatus();
    void StartTransmissionForSession(const SessionPtr& session);
    void ApplyVoiceRight(const SessionPtr& session);

    const std::shared_ptr<AudioConferenceVoice> m_voice;
    const std::shared_ptr<RDWidgetAudioConferenceModel> m_model;
    // Written once by Init, before any session is attached.
    std::shared_ptr<AudioConferenceExchange> m_exchange;
    std::vector<boost::signals2::scoped_connection> m_modelConnections;
    std::mutex m_statusLock; // guards the two activity fields
    int32_t m_senderActivity = 1;
    bool m_sessionActivity = false;
    // The view half's memory across a hide that keeps the state.
    AudioState m_savedMicrophone = AudioState::NotConnected;
    AudioState m_savedSpeaker = AudioState::NotConnected;
    bool m_refreshOnFirstExpansion = true;
};

} // namespace rdgui
