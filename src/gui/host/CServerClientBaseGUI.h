// The interface-side base of every session object of the GUI process, on either side (CClient on
// the controlling side, CServerThreadInfo for an incoming session). Beyond the session core it
// registers with the event hub, hooks up the participant manager and its streams, the session's
// data-transceiver manager, the shared voice receiver and camera bookkeeping, and owns the session's
// message boxes, its keep-awake timer, the close-confirmation dialog and the time-out notice.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "session/CEventHub.h"
#include "session/CServerClientBase.h"
#include "session/RCAccessControl.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class DataStream;
class LogRepeatLimiter;
class RecurringTimer;
} // namespace rdhelper

namespace rdshared {
class CPseudoSocket;
class IMessageBox;
} // namespace rdshared

namespace rdmultimedia {
class MultiMediaChannels;
class VoiceReceiver;
} // namespace rdmultimedia

namespace rdgui {

class CSessionRecorder;
class DataTransceiverManagerGUI;
class RecordingConsent;
class IControl;
class ILocalDesktop;
class IRDWidget;
class ParticipantAccountSync;

// One entry of a bandwidth report: a participant's capacity (kbit/s) and how reliable it is.
struct ClientCapacity {
    uint32_t capacity = 0;
    int32_t reliability = 0;
};

class CServerClientBaseGUI : public rdshared::CServerClientBase,
                             public rdshared::IEventHandler,
                             public CRDMessageBoxHandlerGUI {
public:
    // What the close dialog reports; 0 is the answer of its cancel button (stay), the other values
    // are the callers': 1 leave, 2 end for everyone.
    enum eSCMD_RT : int32_t { eSCMD_RT_None = 0, eSCMD_RT_Leave = 1, eSCMD_RT_EndForEveryone = 2 };

    // A close-confirmation box. Caption numbers index the standard button captions (1 "IDS_OK",
    // 2 "IDS_CANCEL"); an other-button caption of 0 means no such button.
    struct SCollabConfigCloseDialog {
        // For the callers that decide whether to show the box; the box itself reads neither.
        bool endForEveryone = false; // closing without asking ends the session for everyone
        bool askUser = false;        // the box is to be shown
        std::wstring messageKey;
        int32_t defaultCaption = 1;
        eSCMD_RT defaultResult = eSCMD_RT_None;
        int32_t otherCaption = 0;
        eSCMD_RT otherResult = eSCMD_RT_None;
    };
    using CloseDialogResult = std::function<void(eSCMD_RT)>;

    static constexpr uint32_t kSideIncoming = 1;
    static constexpr uint32_t kSideControlling = 2;
    // The participant manager's synchronisation state once its list is complete.
    static constexpr uint32_t kSyncStateSynchronised = 2;
    // The keep-awake timer's interval.
    static constexpr std::chrono::seconds kKeepAwakeInterval{30};
    // HandleSessionTerminate reacts to this reason (parameter 7) only.
    static constexpr uint8_t ParamTerminateReason = 7;
    static constexpr uint32_t kReasonInactiveTimeout = 28;
    // Stream types the own participant subscribes to when they appear; 4 is the camera stream.
    static constexpr uint32_t kCameraStreamType = 4;
    // The video bit of the multimedia-channel masks.
    static constexpr uint32_t kVideoChannel = 2;
    // The data-transceiver right that the transfer-right setters change.
    static constexpr uint32_t kTransferRightKind = 4;
    // Property 1026 of event 1040: the minimum capacity.
    static constexpr int32_t PropertyCapacity = 1026;
    // The widget type of the session list.
    static constexpr uint32_t kSessionListWidget = 256;
    // The event types the session registers for.
    // A constant table: a session that ends on its own thread at exit still reads it.
    static std::span<const rdshared::eEventType> RegisteredEventTypes();

    explicit CServerClientBaseGUI(std::shared_ptr<rdshared::CConnectParam> connectParam = {});
    ~CServerClientBaseGUI() override;

    // Virtual operations, in the order the derived classes rely on.
    void InitParticipantManager() override;
    void SetSocket(std::shared_ptr<rdshared::CPseudoSocket> socket) override;
    // Called once the object is owned by a shared reference, with a weak reference to itself.
    virtual void InitSession(std::weak_ptr<CServerClientBaseGUI> self);
    // The partner's capability command (type 55); the session core records parameter 1.
    virtual bool ReceivedPartnerCapability(const rdhelper::BCommand& command);
    void HandleSessionTerminate(const std::shared_ptr<rdhelper::BCommand>& command) override;
    virtual void ForwardRecorderNotification(int32_t notification);
    virtual void OnCameraActiveChanged(bool active);
    virtual rdclientbase::RCAccessControl GetAccessControl() = 0;
    // A meeting participant this side gave remote control from its row, or took it from. While
    // any holds it so, the session's remote control is theirs: the access control for another
    // participant, which its clipboard follows, has none.
    void SetParticipantRemoteControl(const rdhelper::ParticipantIdentifier& participant, bool granted);
    rdclientbase::RCAccessControl AccessControlForParticipant(const rdhelper::ParticipantIdentifier& participant);
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    virtual void ConnectParticipantManager();
    virtual bool Received_Info(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void Received_ConferenceInfo(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void StopRemoteAudio();
    virtual void ActivateRemoteAudio();
    virtual bool IsRemoteAudioActive();
    virtual void AutoStartRemoteAudio();
    virtual bool IsAudioPreferencesAvailable();
    virtual std::shared_ptr<CSessionRecorder> GetSessionRecorder();
    virtual std::shared_ptr<ILocalDesktop> GetLocalDesktop();
    virtual void RefreshSessionListWidgets();
    virtual std::shared_ptr<CSessionRecorder> GetRecorderForRecording(const std::wstring& recordingId) = 0;
    virtual void OnNewStreamRegistered(const rdhelper::DataStream& stream);
    virtual void OnStreamClosed(const rdhelper::DataStream& stream);
    virtual std::shared_ptr<IRDWidget> GetAudioConferenceWidget();
    // Whether the partner can take part in a widget of the type: 0 when it cannot; a session that
    // knows nothing against it answers 1.
    virtual int CheckWidgetSupport(uint32_t /*widgetType*/) { return 1; }
    virtual void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    virtual void HandleNewRemoteFileInFileShareWidget();
    // A file-box widget was added to this session: its manager wires the widget to the session's
    // file controllers once the partner announced its data transceiver.
    void AttachFileBoxWidget();
    // The one partner of a two-party session, as its commands name it; empty while not known.
    virtual rdhelper::ParticipantIdentifier GetSessionPartner() const;

    // The weak self-reference given to InitSession; empty before.
    std::weak_ptr<CServerClientBaseGUI> GetWeakSelf() const;
    std::shared_ptr<CServerClientBaseGUI> LockSelf() const { return GetWeakSelf().lock(); }

    // Calls OnCameraActiveChanged only when the flag changes.
    void SetCameraActive(bool active);
    bool IsCameraActive() const;
    void SetControl(std::weak_ptr<IControl> control);
    std::weak_ptr<IControl> GetControl() const;
    // Set by the derived class; may stay empty.
    void SetDataTransceiverManager(std::shared_ptr<DataTransceiverManagerGUI> manager);
    std::shared_ptr<DataTransceiverManagerGUI> GetDataTransceiverManager() const;
    void SetParticipantTransferRight(const rdhelper::ParticipantIdentifier& participant, bool allowed);
    void SetAllParticipantsTransferRight(bool allowed);
    void SetTransceiverParticipantInfo(const rdhelper::ParticipantIdentifier& participant, uint32_t value);

    // The multimedia channels of the connection parameters; 0 / nothing without them.
    uint32_t GetActiveMultiMediaChannels() const;
    uint32_t GetEnabledMultiMediaChannels() const;
    void SetEnabledMultiMediaChannels(uint32_t channels);
    uint32_t GetPermittedMultiMediaChannels() const;
    void SetPermittedMultiMediaChannels(uint32_t channels);

    // The conference dial-in data of the connection parameters, read under the conference mutex.
    std::wstring GetConferenceFirstText() const;
    std::wstring GetConferenceSecondText() const;
    std::list<std::wstring> GetConferencePhoneNumbers() const;
    // 4 without connection parameters.
    int32_t GetConferenceValue() const;
    // The audio-conference widget's configuration; nothing without connection parameters.
    void SetConferenceValue(int32_t value);
    void SetConferenceSecondText(const std::wstring& text);

    // At most one close dialog is open per session: a second call while it is open does nothing.
    void ShowCloseDialog(const SCollabConfigCloseDialog& config, CloseDialogResult result);
    eSCMD_RT RunCloseDialogModal(const SCollabConfigCloseDialog& config);
    // Forgets the presenter and direction-change participants of the settings that are this
    // session's participants.
    void ClearPresenterSettings();
    void ShowTimeoutNotification();
    // Stores the least capacity of the reliable entries and announces it (event 1040) when its
    // reliability is 2 or more.
    void ApplyCapacityReport(const std::vector<ClientCapacity>& capacities);

    bool IsAudioWidgetCreated() const;
    void SetAudioWidgetCreated(bool created);

    // The partner's voice-sender activity; status 4 opens the audio-conference widget.
    void OnVoiceSenderActivity(int32_t status);

    std::shared_ptr<rdmultimedia::VoiceReceiver> GetVoiceReceiver() const;

    // Partner commands (class 4) this base handles on both sides.
    static constexpr uint8_t kTypeVideoDecoderParameters = 41;
    static constexpr uint8_t kTypeChannelReset = 42;
    static constexpr uint8_t kTypeVoiceData = 43;
    static constexpr uint8_t kTypeVideoPacket = 44;
    static constexpr uint8_t kTypeVideoAcknowledge = 45;
    static constexpr uint8_t kTypeConsumed46 = 46;
    static constexpr uint8_t kTypeMediaState = 50;
    static constexpr uint8_t kTypeVoiceData54 = 54;
    static constexpr uint8_t kTypeConsumed70 = 70;
    static constexpr uint8_t kTypeRecordingConsent = 81;
    static constexpr uint8_t kTypeVoiceData84 = 84;
    static constexpr uint8_t kTypeVoiceData87 = 87;
    static constexpr uint8_t kTypeNewRemoteFile = 88;
    // New-remote-file notices handed to the main thread and not yet run; the partner's further
    // ones are dropped.
    static constexpr uint32_t kMaxPendingNewRemoteFiles = 16;
    // A partner's report may make the camera build a new encoder (and every receiver a new
    // decoder) at most once in this time; its further reports only re-optimise.
    static constexpr uint64_t kForcedOptimiseIntervalMilliseconds = 2000;
    static constexpr uint8_t ParamCodecType = 1;
    static constexpr uint32_t kCodecVoice = 1;
    static constexpr uint32_t kCodecVideo = 4;
    static constexpr uint32_t kCodecAudioConference = 6;
    static constexpr uint8_t ParamChannelBits = 1;
    static constexpr uint8_t ParamAllChannels = 2;
    static constexpr uint8_t ParamPacketData = 1;
    static constexpr uint8_t ParamPacketNumber = 2;
    static constexpr uint8_t ParamAcknowledgedNumber = 1;
    static constexpr uint8_t ParamAudioActive = 9;
    static constexpr uint8_t ParamRemovalKind = 4;
    static constexpr uint8_t ParamVictimParticipant = 101;
    static constexpr uint8_t ParamSourceParticipant = 1;
    // The audio-conference widget opens expanded and flashing.
    static constexpr uint32_t kActivateAudioConference = 26;

    // The media, voice, data-transceiver and file-share commands; true when handled here.
    bool ProcessPartnerCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // The pseudo socket's command callback: class-4 media commands only.
    bool ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool DispatchMediaCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    void Received_MeetingRemoveParticipant(const std::shared_ptr<rdhelper::BCommand>& command) override;

protected:
    // Once, when the partner's first information arrived.
    void NotifyWidgetsSessionReady();
    // Each step skips itself when what it needs is missing.
    void UpdateTransceiverParticipants();
    void StartDataTransceiver();
    void UpdateControlButtons();
    // A partner's status report (50) as the receiver of this side's camera and its audio state,
    // without the voice receiver: for a side whose receiver only the partner's voice starts.
    void ReceivedMediaStateOnly(const rdhelper::BCommand& command) { ReceivedMediaState(command); }
    void OnStreamSubscriptionChanged(const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                                     bool subscribed);
    // The box of the close dialog with its buttons; the answer maps through config.
    std::shared_ptr<rdshared::IMessageBox> MakeCloseDialog(const SCollabConfigCloseDialog& config) const;
    static eSCMD_RT CloseDialogAnswer(const SCollabConfigCloseDialog& config, int32_t button);

private:
    std::shared_ptr<rdmultimedia::MultiMediaChannels> Channels() const;
    void ConnectVoiceSender();

    void ReceivedVideoDecoderParameters(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedChannelReset(const rdhelper::BCommand& command);
    void ReceivedVideoPacket(const rdhelper::BCommand& command);
    void ReceivedVideoAcknowledge(const rdhelper::BCommand& command);
    void ReceivedMediaState(const rdhelper::BCommand& command);
    void PassToVoiceReceiver(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedRecordingConsent(const rdhelper::BCommand& command);
    bool ReceivedNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>& command);
    void ActivateAudioConferenceWidget();

    mutable std::mutex m_selfLock;
    std::weak_ptr<CServerClientBaseGUI> m_self;
    mutable std::mutex m_controlLock;
    std::weak_ptr<IControl> m_control;
    mutable std::mutex m_conferenceLock;
    mutable std::mutex m_transceiverLock;
    std::shared_ptr<DataTransceiverManagerGUI> m_dataTransceiverManager;
    std::atomic<bool> m_cameraActive{false};
    std::atomic<bool> m_audioWidgetCreated{false};
    std::shared_ptr<rdhelper::RecurringTimer> m_keepAwakeTimer;
    mutable std::mutex m_closeDialogLock;
    std::weak_ptr<rdshared::IMessageBox> m_closeDialog;
    std::unique_ptr<ParticipantAccountSync> m_accountSync;
    mutable std::mutex m_voiceReceiverLock;
    std::shared_ptr<rdmultimedia::VoiceReceiver> m_voiceReceiver;
    std::atomic<uint32_t> m_pendingNewRemoteFiles{0};
    // When a partner's report last forced a new encoder; none yet at the largest value.
    std::atomic<uint64_t> m_lastForcedOptimise{UINT64_MAX};
    // The questions and answers of recording consent; made with the first.
    std::mutex m_recordingConsentLock;
    std::shared_ptr<RecordingConsent> m_recordingConsent;
    // Lines that the service's commands can make the session write.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
    // Participant-manager and voice-sender slots; cut with the session.
    std::vector<boost::signals2::scoped_connection> m_connections;
    std::mutex m_connectionsLock;
    // The participants given remote control from their rows; at most the meeting's participants.
    std::mutex m_controlGrantsLock;
    std::set<rdhelper::ParticipantIdentifier> m_controlGrants;
};

} // namespace rdgui
