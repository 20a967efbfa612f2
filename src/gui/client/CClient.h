// The session object of one outgoing (controlling-side) session. The client session manager makes
// it once the login to the partner has succeeded; its client thread reads the partner's session
// commands from the pseudo socket, dispatches them and flushes pending mouse moves, and it owns
// what lives as long as the session on this side (remote desktops, tabs, links, observers). It ends
// exactly once, whichever of the thread, Stop or CloseConnection gets there first.
#pragma once

#include "core/CEvent.h"
#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "gui/remote/QuestionRefusals.h"
#include "screen/CSize.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/RCAccessControl.h"

#include <boost/container/flat_set.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class DataStream;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CConnectionSettings;
class CParticipantManager;
class CPseudoSocket;
class IMessageBox;
} // namespace rdshared

namespace rdmultimedia {
class CRemoteAudioReceiver;
class IRemoteAudioSession;
} // namespace rdmultimedia

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CActivityObserver;
class CFileTransferWindowClient;
class CRemoteDesktop;
class ClientRemoteState;
class ClientTabBase;
class ClientTabRemoteDesktopLink;
class ClientWindowBase;
class IRDWidget;
class RcIdleTimeTracker;
class RecordingConsent;

class CClient : public CServerClientBaseGUI, public std::enable_shared_from_this<CClient> {
public:
    // Ordered like a set, scanned on every screen command: contiguous.
    using RemoteDesktopSet = boost::container::flat_set<std::shared_ptr<CRemoteDesktop>>;
    using RemoteDesktopLinkSet = std::set<std::shared_ptr<ClientTabRemoteDesktopLink>>;
    using AccessControlSignal = boost::signals2::signal<void(const rdclientbase::RCAccessControl&)>;

    // Session commands (class 4) of the controlling side.
    static constexpr uint8_t kTypeEnd = 0;
    static constexpr uint8_t kTypeDisplayParams = 1;
    static constexpr uint8_t kTypeScreenUpdate = 2;
    static constexpr uint8_t kTypeMouse = 4;
    static constexpr uint8_t kTypeChat = 6;
    static constexpr uint8_t kTypeInfo = 7;
    static constexpr uint8_t kTypeKeyState = 8;
    static constexpr uint8_t kTypeDirectionChange = 9;
    static constexpr uint8_t kTypeDataTransceiver = 11;
    static constexpr uint8_t kTypeCursor = 12;
    static constexpr uint8_t kTypeRemoteControlState = 19;
    static constexpr uint8_t kTypeSecureDesktop = 20;
    static constexpr uint8_t kTypePing = 21;
    static constexpr uint8_t kTypeAccessConfirmation = 22;
    static constexpr uint8_t kTypeAccessControlSettings = 23;
    static constexpr uint8_t kTypeScreenUpdateAlternate = 25;
    static constexpr uint8_t kTypeDisplayParamsAlternate = 26;
    static constexpr uint8_t kTypeIgnored27 = 27;
    static constexpr uint8_t kTypeRebootNoUser = 31;
    static constexpr uint8_t kTypeRebootNoPrivilege = 32;
    static constexpr uint8_t kTypeCacheControl = 36;
    static constexpr uint8_t kTypePartnerNotice = 47;
    static constexpr uint8_t kTypeTelephoneConference = 48;
    static constexpr uint8_t kTypeSessionPermissions = 51;
    static constexpr uint8_t kTypePartnerCapability = 55;
    static constexpr uint8_t kTypeRemoteSessionEvent = 56;
    static constexpr uint8_t kTypeRestoreSession = 58;
    static constexpr uint8_t kTypeWhiteboard = 60;
    static constexpr uint8_t kTypeDataTransceiverInit = 61;
    static constexpr uint8_t kTypeDataTransceiverInfos = 62;
    static constexpr uint8_t kTypeDataTransceiverChunks = 63;
    static constexpr uint8_t kTypePresentationState = 64;
    static constexpr uint8_t kTypeUpAndRunning = 65;
    static constexpr uint8_t kTypeIgnored68 = 68;
    static constexpr uint8_t kTypeInput71 = 71;
    static constexpr uint8_t kTypeRemoteAudio = 73;
    static constexpr uint8_t kTypeRemoteAudioOther = 74;
    static constexpr uint8_t kTypeCombined = 75;
    static constexpr uint8_t kTypeBlackWhiteListAnswer = 76;
    static constexpr uint8_t kTypeAutoLock = 80;

    // Parameters every session command may carry.
    static constexpr uint8_t kParamStreamId = 246;
    static constexpr uint8_t kParamParticipant = 248;
    static constexpr uint8_t kParamUpAndRunning = 245;
    static constexpr uint8_t kParamCombinedParts = 1;

    // Combined commands nest at most this deep; deeper parts are dropped.
    static constexpr int kMaxCombinedDepth = 4;
    // Remote desktops of one session; the partner decides how many screen streams it registers.
    static constexpr std::size_t kMaxRemoteDesktops = 16;
    // The idle loop waits at most this long on the stop event between two passes.
    static constexpr uint32_t kIdleWaitMicroseconds = 5000;
    // Pending mouse moves: the interval while the partner set none, and its largest value.
    static constexpr int32_t kDefaultMouseMoveIntervalMs = 100;
    static constexpr int32_t kMaxMouseMoveIntervalMs = 300;
    // The reason sent with the end of a session that timed out idle.
    static constexpr uint32_t kEndReasonIdleTimeout = 3;

    static std::shared_ptr<CClient> Create(std::shared_ptr<rdshared::CConnectParam> params);
    ~CClient() override;
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // Lifecycle, in the order the session manager calls them.
    void Init();
    // Turns the partner's sound on where the mode and the settings want it at the start.
    void InitAudio();
    void SetAccessControl(const rdclientbase::RCAccessControl& accessControl);
    void SetResumed(bool resumed);
    void AttachSocket(std::shared_ptr<rdshared::CPseudoSocket> socket, bool resumed);
    void StartThread();
    void Stop(bool endMeeting = false);
    // The session turns into an incoming one on the same socket: the thread ends without closing
    // it or ending the session.
    void StopForDirectionChange();
    // The process is going: stops the session and finishes it at once on the caller's thread (the
    // manager that counts it goes next), without waiting for the client thread.
    void EndAtShutdown();
    // How long the end at shutdown waits for the client thread's own end of the session.
    static constexpr std::chrono::seconds kShutdownFinishWait{5};
    // Tells the network side once that the session has ended.
    void ReportEndOfSession(rdinterprocessbase::InterProcessBase& link);
    void SetEndReason(uint32_t reason);
    void CloseConnection(bool endMeeting);
    void WaitForThreadEnd();
    bool IsDirectionChanged() const;
    // True from StartThread until the client thread has ended.
    bool IsRunning() const;
    bool IsFinished() const { return m_finished.load() != 0; }
    // Passes of the loop that found nothing to read and waited on the stop event.
    uint64_t GetIdlePasses() const { return m_idlePasses.load(); }

    bool CloseFileTransferWindow();
    bool IsFileTransferWindowShown() const;
    bool SendCommand(rdhelper::BCommand& command);

    // Dispatch of one received session command (and, recursively, of the parts of a combined one).
    bool Received_RDCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool Received_ChatMessage(const std::shared_ptr<rdhelper::BCommand>& command);

    // Conference information the service sent for this session.
    void Received_ConferenceInfo(const std::shared_ptr<rdhelper::BCommand>& command) override;
    std::shared_ptr<rdhelper::BCommand> GetConferenceInfo() const;


    // Info exchange and quality modes
    // The partner's Info fills the partner information, the remote state and the quality modes
    // it offers; ours tells the partner about this side, the quality and the size it should send.
    bool Received_Info(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void SendInfo();
    void SetQualityMode(int32_t mode, uint32_t colours, uint32_t compression, bool removeWallpaper,
                        bool disableAnimations, bool remoteCursor, bool useHooks, bool useGlassEffects,
                        bool useVideoCodec, bool sendInfo);
    void UpdateRemoteUpdateAvailable();
    std::vector<uint32_t> GetQualityModes() const;
    std::shared_ptr<ClientRemoteState> GetRemoteState() const { return m_remoteState; }
    bool IsRemoteUpdateAvailable() const { return m_remoteUpdateAvailable.Get(); }
    bool IsFirstInfoReceived() const { return m_firstInfoReceived.load(); }
    bool IsInfoWallpaperRemovalAllowed() const;
    bool IsInfoStartWithoutInputAllowed() const;
    bool IsInfoParameter40Set() const;

    // The quality mode's depth and quality applied to a record; modes outside the table are
    // logged and taken as 8 bits with the quality unchanged.
    static void ApplyQualityModeTable(rdshared::TQualitySettingsStruct& settings, int32_t mode, uint32_t colours,
                                      uint32_t compression);
    // The size scaled to fit the main display by the scaling mode; unchanged without one.
    static CSize ScaleToMainDisplay(int32_t scalingMode, CSize size, std::optional<CSize> mainDisplay);
    static double ScaleFactorForMode(int32_t scalingMode, CSize display, CSize size);

    // Info parameters of this side's command and of the partner's that the session reads itself.
    static constexpr uint8_t kInfoParamColours = 2;
    static constexpr uint8_t kInfoParamRemoteCursor = 6;
    static constexpr uint8_t kInfoParamQualityMode = 10;
    static constexpr uint8_t kInfoParamWallpaperRemovable = 36;
    static constexpr uint8_t kInfoParamParameter40 = 40;
    static constexpr uint8_t kInfoParamOwnParticipant = 48;
    static constexpr uint8_t kInfoParamResolutionMode = 52;
    static constexpr uint8_t kInfoParamSelectedMonitor = 53;
    static constexpr uint8_t kInfoParamInputValue = 54;
    static constexpr uint8_t kInfoParamWidth = 55;
    static constexpr uint8_t kInfoParamHeight = 56;
    static constexpr uint8_t kInfoParamStartWithoutInput = 57;
    static constexpr uint8_t kInfoParamRequestedWidth = 77;
    static constexpr uint8_t kInfoParamRequestedHeight = 78;
    static constexpr uint8_t kInfoParamQualityModes = 82;
    // Tells the service the quality mode that this side asked for.
    static constexpr uint32_t kControlQualityMode = 57;
    // The quality modes a partner offers when it does not say.
    static constexpr std::array<uint32_t, 4> kDefaultQualityModes{0, 1, 2, 3};

private:
    void CreatePartnerInformation();
    void InitInfoExchange();
    void ReadQualityModes(const rdhelper::BCommand& command);
    void ApplyPartnerAccessControlSupport(const rdhelper::BCommand& command);
    void RecordConnectionHistory(const rdhelper::BCommand& command);
    std::optional<CSize> RequestedSize(const rdshared::CConnectionSettings* settings, CSize size) const;

    std::atomic<bool> m_firstInfoReceived{false};
    // The partner's old version is told once a session, however often its Info goes back and forth.
    std::atomic<bool> m_oldVersionBoxShown{false};
    // Partner values of its Info kept for other operations (parameters 36, 57 and 40).
    std::atomic<bool> m_infoWallpaperRemovable{true};
    std::atomic<bool> m_infoStartWithoutInput{false};
    std::atomic<bool> m_infoParameter40{false};
    // Guards m_qualityModes and each change of the quality settings from their read to their store;
    // recursive, as the slots of the settings' signal may read them again.
    mutable std::recursive_mutex m_qualityLock;
    std::vector<boost::signals2::scoped_connection> m_partnerInfoConnections;

public:
    // End of info exchange and quality modes

    // Access control
    // Three records: this side's own request, the partner's (its type 23) and the effective one
    // in force, with the pending requests of each subject and the switch of the partner's input.
    // Guarded by m_accessLock and handed out as copies; signals and boxes run outside the lock.
    using WhatAccess = rdclientbase::RCAccessControl::WhatAccess;
    // Session commands of the access control (class 4).
    static constexpr uint8_t kTypeDisableServerInput = 17;
    static constexpr uint8_t kParamAskSubject = 1;
    static constexpr uint8_t kParamAskAnswer = 2;
    static constexpr uint8_t kParamAskCandidate = 3;
    static constexpr uint8_t kParamAskReason = 4;
    static constexpr uint8_t kParamAskTimeout = 5;
    static constexpr uint8_t kParamDisableServerInputPermission = 0;
    static constexpr uint8_t kParamRemoteControlOff = 0;
    // A no with this reason leaves the request pending (the partner could not ask its user yet).
    static constexpr uint32_t kReasonNotAsked = 1;
    // Permissions of the partner's input (type 17) and the partner's reported input states.
    static constexpr uint32_t kInputOn = 0;
    static constexpr uint32_t kInputOff = 1;
    static constexpr uint32_t kInputOffBlackScreen = 2;
    // The connection parameters' origin of a session that arose from a change of direction.
    static constexpr uint32_t kOriginDirectionChange = 2;
    // Display names in the partner's questions are cut to this many characters.
    static constexpr std::size_t kMaxAskingNameLength = 60;
    // Subjects with a pending flag, and the two asked once a session.
    static constexpr std::array<WhatAccess, 7> kPendingSubjects{
        rdclientbase::RCAccessControl::FileTransfer,      rdclientbase::RCAccessControl::RemoteControl,
        rdclientbase::RCAccessControl::DisableRemoteInput, rdclientbase::RCAccessControl::ControlRemoteRD,
        rdclientbase::RCAccessControl::AllowVPN,           rdclientbase::RCAccessControl::AllowPartnerViewDesktop,
        rdclientbase::RCAccessControl::AllowPresenterHandover};

    bool RequestAccess(WhatAccess subject);
    bool Received_AccessConfirmation(const std::shared_ptr<rdhelper::BCommand>& command);
    void UpdateAccessControl();
    void SendConnectionAccessSettings();
    void ShowAccessDenied(WhatAccess subject);
    // Permission 0, 1 or 2; true when sent or asked for.
    bool SendDisableServerInput(uint32_t permission);
    void SetRemotePartnerInputState(int32_t state);
    void Received_RemoteControlState(bool off);
    // Asks the partner for remote control; always false.
    bool RequestRemoteControl();
    void OnViewDesktopConfirmation(WhatAccess subject, bool yes);
    bool NeedsViewDesktopConfirmation() const;
    // Copies of the own and the partner's record (the effective one is GetAccessControl).
    rdclientbase::RCAccessControl GetOwnAccessControl() const;
    rdclientbase::RCAccessControl GetPartnerAccessControl() const;
    bool IsAccessPending(WhatAccess subject) const;
    bool IsPartnerInputPermissionSent() const;
    bool IsViewDesktopConfirmationShown() const;

private:
    // The pending flag's index of a subject, or -1 for a subject without one.
    static int PendingIndex(WhatAccess subject);
    void SetAccessPending(WhatAccess subject, bool pending);
    // Takes the pending flag of the subject: true when it was set.
    bool TakeAccessPending(WhatAccess subject);
    void EmitAccessControl(const rdclientbase::RCAccessControl& effective);
    // Sets one subject of the effective record to allowed and emits the record; false (nothing
    // changed) where the own record denies the subject.
    bool AllowInEffectiveRecord(
        rdclientbase::RCAccessControl::AccessValue (rdclientbase::RCAccessControl::*getter)() const,
        void (rdclientbase::RCAccessControl::*setter)(rdclientbase::RCAccessControl::AccessValue));
    void ApplyInputAllowed(bool allowed);
    void HandleAccessAnswer(const rdhelper::BCommand& command, WhatAccess subject, bool yes);
    void HandleAccessRequest(const rdhelper::BCommand& command, WhatAccess subject);
    void AskDirectionChangeConfirmation(const rdhelper::BCommand& command);
    void AskPresenterHandoverConfirmation(const rdhelper::BCommand& command);
    // True, with a line, when the user refused the partner's question of the subject often.
    bool RefusedOften(const QuestionRefusals& refusals, WhatAccess subject);
    void ShowWaitForConfirmationBox();
    void CloseNewestMessageBox();
    // A partner's type 23 whose fields all read; false (record untouched) otherwise.
    bool ReadPartnerAccessControl(const rdhelper::BCommand& command);
    void RequestViewDesktopAtStart();
    // The Continue/Cancel box for a partner too old to ask its user about the view of this desktop.
    void AskOldPartnerForViewDesktop();
    void SwitchInputAtStart();
    void RunOpenFileTransferOnMainThread();

    mutable std::mutex m_accessLock;
    std::array<bool, kPendingSubjects.size()> m_accessPending{};
    bool m_printOnRemotePrinterAsked = false;
    bool m_printOnMyPrinterAsked = false;
    bool m_fileTransferGranted = false;
    bool m_disableInputGranted = false;
    bool m_vpnGranted = false;
    // A file-transfer session opens its file transfer on the partner's first record only.
    bool m_fileTransferOpened = false;
    // The open denial box of each subject: a further no while it is open shows none.
    std::array<std::weak_ptr<rdshared::IMessageBox>, 13> m_deniedBoxes;
    bool m_permissionSent = false;
    // The partner's open questions (change of direction, presenter hand-over): a repeated one
    // while its box is open shows no second box.
    std::weak_ptr<rdshared::IMessageBox> m_directionChangeBox;
    std::weak_ptr<rdshared::IMessageBox> m_presenterHandoverBox;
    // The user's no's to them: a partner refused often is answered no without a box.
    QuestionRefusals m_directionChangeRefusals;
    QuestionRefusals m_presenterHandoverRefusals;

public:
    // End of access control

    // Remote actions
    // The toolbar's actions on the partner's computer: each reports its control code to the
    // service first (where it has one) and sends its command to the partner.
    static constexpr uint8_t kTypeCtrlAltDelete = 16;
    static constexpr uint8_t kTypeLockWorkstation = 57;
    static constexpr uint8_t kTypeRemoteReboot = 28;
    static constexpr uint8_t kTypeRemoteLogoff = 29;
    static constexpr uint8_t kTypeRemoteSafeReboot = 30;
    static constexpr uint8_t kTypeRemoteUpdate = 35;
    static constexpr uint8_t kTypeWindowsUIEvent = 78;
    static constexpr uint8_t kTypeRefreshScreen = 18;
    static constexpr uint8_t kTypeSingleWindow = 14;
    static constexpr uint8_t kParamAutoLockOn = 0;
    static constexpr uint8_t kParamRestartTimeout = 0;
    static constexpr uint8_t kParamUpdateVersion = 1;
    static constexpr uint8_t kParamWindowsUIEvent = 1;
    static constexpr uint8_t kParamSingleWindowFirst = 0;
    static constexpr uint8_t kParamSingleWindowSecond = 1;
    static constexpr uint32_t kControlCtrlAltDelete = 42;
    static constexpr uint32_t kControlLockWorkstation = 78;
    static constexpr uint32_t kControlRemoteReboot = 45;
    static constexpr uint32_t kControlRemoteLogoff = 46;
    static constexpr uint32_t kControlRemoteUpdate = 47;
    static constexpr uint32_t kControlRemoteSafeReboot = 48;
    static constexpr uint32_t kControlFileTransfer = 50;

    void SendCtrlAltDelete();
    void SendLockWorkstation();
    void SendAutoLockOnSessionEnd(bool on);
    void SendRemoteReboot();
    void SendRemoteLogoff();
    void SendRemoteSafeReboot();
    void SendRemoteUpdate(bool withVersion);
    void SendWindowsUIEvent(uint32_t event);
    void SendRefreshRemoteScreen();
    void SendSingleWindowOff();
    // True when the file-transfer window is open.
    bool OpenFileTransfer();
    bool ShowFiletransfer();
    void ApplyQualitySettings(const rdshared::TQualitySettingsStruct& settings, bool sendInfo);
    // True when the action may go ahead; asks modally only for a multi-user partner whose ID is
    // not its server ID.
    bool ConfirmRemoteRestart(const std::wstring& title);
    rdhelper::ParticipantIdentifier GetPartnerParticipantId() const { return GetPartnerParticipant(); }
    rdhelper::ParticipantIdentifier GetSessionPartner() const override { return GetPartnerParticipant(); }

private:
    // A command to the partner's participant, class 4.
    rdhelper::BCommand PartnerCommand(uint8_t type) const;
    bool SendToPartner(rdhelper::BCommand& command);
    void ReportControl(uint32_t code);
    void SendRestart(const wchar_t* titleKey, uint32_t control, uint8_t type);

public:
    // End of remote actions

    // The partner started (true) or finished reconnecting.
    void SetReconnectState(bool reconnecting, const rdhelper::ParticipantIdentifier& participant);
    bool IsReconnecting() const;
    bool AreViewsReconnecting() const;

    // The session base's operations as this side has them.
    void InitSession(std::weak_ptr<CServerClientBaseGUI> self) override;
    int GetSessionSide() override { return kSideControlling; }
    // What the partner's information says: 2 until it arrived, 0 for a widget the partner cannot join.
    int CheckWidgetSupport(uint32_t widgetType) override { return IsWidgetSupported(widgetType); }
    rdclientbase::RCAccessControl GetAccessControl() override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    std::shared_ptr<CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>&) override {}
    bool IsSessionFlagSet() const { return false; }

    bool IsInputAllowed() const;
    // The remote screen's pointer rules (main thread): whether the user is choosing one remote
    // window to show, whether clicks that only point are sent while input is not allowed, and
    // whether the partner's cursor is drawn.
    bool IsSelectingSingleWindow() const { return m_selectingSingleWindow.Get(); }
    void SetSelectingSingleWindow(bool selecting) { m_selectingSingleWindow.Set(selecting); }
    boost::signals2::connection ConnectSelectingSingleWindowChanged(
        const std::function<void(const bool& oldValue, const bool& newValue)>& slot)
    {
        return m_selectingSingleWindow.Connect(slot);
    }
    bool IsPointerClickAllowed() const { return m_pointerClickAllowed.load(); }
    void SetPointerClickAllowed(bool allowed) { m_pointerClickAllowed.store(allowed); }
    bool IsRemoteCursorShown() const { return m_remoteCursorShown.Get(); }
    bool GetFeatureGrant(int index) const;
    int32_t GetMouseMoveInterval() const { return m_mouseMoveInterval.load(); }
    rdhelper::ParticipantIdentifier GetPartnerParticipant() const;
    // The partner's data-transceiver features where this side's registry does not list it.
    void StartPartnerFeaturesFromInfo(const rdhelper::ParticipantIdentifier& sender);
    uint32_t GetSessionId() const { return GetSessionID(); }
    uint32_t GetConnectionMode() const;
    // A meeting's display state as the server GUI last handed it on, and whether the partner's
    // screen is shown as active.
    void SetDisplayState(int32_t state);
    int32_t GetDisplayState() const;
    void SetRemoteDisplayActive(bool active);
    bool IsRemoteDisplayActive() const;
    // The first remote desktop of the session, if any.
    std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const;
    // Makes the session's first remote desktop when it has none (display modes).
    std::shared_ptr<CRemoteDesktop> EnsureRemoteDesktop(uint32_t kind);

    // Client tabs, widgets, remote audio and window accessors
    using ClientTabList = std::vector<std::weak_ptr<ClientTabBase>>;
    // Mode 1 makes a remote-control tab, mode 9 a meeting tab; other modes and no link, none.
    std::shared_ptr<ClientTabBase> CreateClientTab(const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
                                                   bool newWindow, uint32_t connectionMode);
    std::shared_ptr<ClientTabBase> CreateClientTabRemoteControl(bool newWindow,
                                                                const std::shared_ptr<ClientTabRemoteDesktopLink>& link);
    std::shared_ptr<ClientTabBase> CreateClientTabMeeting(bool newWindow,
                                                          const std::shared_ptr<ClientTabRemoteDesktopLink>& link);
    // The session's video-call tab: its video widget filling a tab of the window that takes new
    // tabs; made when the session has none. Empty without a window.
    std::shared_ptr<ClientTabBase> CreateClientTabVideoCall();
    // An open window that takes another tab ("ClientTabs"), else a new one.
    std::shared_ptr<ClientWindowBase> GetClientWindow(bool newWindow);
    // This session's tab of type 6, or none.
    std::shared_ptr<ClientTabBase> FindRemoteSupportTab() const;
    void AddClientTab(const std::shared_ptr<ClientTabBase>& tab);
    void RemoveClientTab(const std::shared_ptr<ClientTabBase>& tab);
    ClientTabList GetClientTabs() const;
    bool RemoveRemoteDesktopLink(const std::shared_ptr<ClientTabRemoteDesktopLink>& link);
    // "Monitor n" for the index n - 1; empty when the template cannot be formatted.
    std::wstring getRemote_NameForMonitor(int index) const;
    bool IsRemoteInputGranted() const;
    boost::signals2::connection ConnectAccessControlChanged(const AccessControlSignal::slot_type& slot);
    // The partner's operating-system code, user log-in and session lock state, each heard once at
    // once with its current value; empty connections for a session without connection parameters.
    boost::signals2::connection ConnectRemoteOperatingSystemChanged(
        const rdshared::InfoCommandHandlerBase::IntSlot& slot);
    boost::signals2::connection ConnectRemoteUserLoggedInChanged(
        const rdshared::InfoCommandHandlerBase::StateSlot& slot);
    boost::signals2::connection ConnectRemoteSessionLockedChanged(
        const rdshared::InfoCommandHandlerBase::StateSlot& slot);
    rdshared::ObservableValue<bool>& GetUsingSingleWindow() { return m_usingSingleWindow; }
    rdshared::ObservableValue<bool>& GetRemoteCursorShown() { return m_remoteCursorShown; }
    rdshared::ObservableValue<bool>& GetRemoteAudioActive() { return m_remoteAudioActive; }
    // The partner's sound: the receiver subscribes it and plays it.
    void ActivateRemoteAudio() override;
    void StopRemoteAudio() override;
    bool IsRemoteAudioActive() override;
    std::shared_ptr<rdmultimedia::CRemoteAudioReceiver> GetRemoteAudioReceiver() const;
    rdshared::ObservableValue<bool>& GetBlackScreenOnDisableInput() { return m_blackScreenOnDisableInput; }
    rdshared::ObservableValue<bool>& GetRemoteUpdateAvailable() { return m_remoteUpdateAvailable; }
    rdshared::ObservableValue<int32_t>& GetCountOfMonitorsProperty() { return m_countOfMonitors; }
    rdshared::ObservableValue<bool>& GetSelectingSingleWindowProperty() { return m_selectingSingleWindow; }
    void SetSelectingSingleWindow();
    void SetSharedWhiteboard(std::shared_ptr<void> whiteboard);
    std::shared_ptr<void> GetSharedWhiteboard() const;
    void OnReconnecting(const rdhelper::ParticipantIdentifier& participant);
    void OnReconnected();
    // A transfer with any participant runs; false without a data-transceiver manager.
    bool IsDataTransferRunning() const;
    // The base's participant-manager handlers, and the partner's screen streams to the session's
    // remote desktops.
    void ConnectParticipantManager() override { SetParticipantManagerEvents(); }
    void SetParticipantManagerEvents();

private:
    // Guarded by m_lock.
    std::vector<boost::signals2::scoped_connection> m_streamConnections;

public:
    // End of client tabs, widgets, remote audio and window accessors

    // Remote desktops per stream
    void OnStreamRegistrationChanged(const rdhelper::DataStream& stream, bool registered);
    // The registry gave a meeting participant the presenter role or took it away: this viewer
    // subscribes the screen streams of a presenter that its remote desktops show and ends its
    // subscriptions to those of a participant who presents no more.
    void OnPresenterChanged(const rdhelper::ParticipantIdentifier& participant);
    std::shared_ptr<CRemoteDesktop> FindRemoteDesktop(uint32_t streamId) const;
    std::shared_ptr<CRemoteDesktop> CreateRemoteDesktop(uint32_t streamId, const rdhelper::DataStream* stream,
                                                        uint32_t connectionMode, bool withholdContent);
    int GetLowestSelectedMonitor() const;
    void CloseRemoteDesktop(const std::shared_ptr<CRemoteDesktop>& remoteDesktop, bool end);
    uint32_t StampSessionPlayerStream(rdhelper::BCommand& command);
    void ReceivedDisplayParams(const std::shared_ptr<rdhelper::BCommand>& command);
    void DispatchToRemoteDesktop(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t streamId);
    void DispatchToAllRemoteDesktops(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedSecureDesktopState(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedRemoteSessionEvent(const std::shared_ptr<rdhelper::BCommand>& command);
    void UpdateClientTabs();
    void SetContentMode(int32_t value);
    RemoteDesktopSet GetRemoteDesktops() const;
    RemoteDesktopLinkSet GetRemoteDesktopLinks() const;
    std::shared_ptr<ClientTabRemoteDesktopLink> GetRemoteDesktopLink(const std::shared_ptr<CRemoteDesktop>& remoteDesktop) const;
    // Each live panel of the links sends its pending mouse move (called on every loop pass).
    void SendPendingMouseMoves(int32_t interval);
    // The session-level state of the display parameters.
    int32_t GetCountOfMonitors() const;
    bool IsUsingSingleWindow() const;
    uint32_t GetBitsPerPixel() const { return m_bitsPerPixel.load(); }
    int32_t GetContentMode() const { return m_contentMode.load(); }
    // The stop-cast wait after the partner stopped sharing its screen.
    static constexpr int kStopCastTimeoutSeconds = 15;
    // Stream subscriptions (class 6) and the control code of the partner's secure desktop.
    static constexpr uint8_t kTypeStreamSubscription = 3;
    static constexpr uint32_t kControlSecureDesktop = 61;

private:
    std::shared_ptr<CRemoteDesktop> FindUnboundRemoteDesktop() const;
    // Subscribes a registered screen stream when the registry holds its owner as presenter.
    void SubscribePresentedScreen(rdshared::CParticipantManager& manager, uint32_t streamId);
    void StartStopCastTimer(const std::shared_ptr<ClientTabRemoteDesktopLink>& link);
    void CancelStopCastTimer();
    void ShowMultiMonitorNotice();

    std::atomic<uint32_t> m_bitsPerPixel{32};
    std::atomic<bool> m_multiMonitorNoticeShown{false};
    // The meeting screen streams this viewer asked for, at most one per remote desktop; so that
    // a presenter's role arriving with or after the stream subscribes it once, and an answer
    // still on its way is ended too when the role goes.
    std::mutex m_screenSubscriptionsMutex;
    std::set<uint32_t> m_screenSubscriptions;
    std::atomic<bool> m_displayParamsSeen{false};
    std::atomic<bool> m_firstUpdateSeen{false};
    // The values of m_countOfMonitors and m_usingSingleWindow for other threads.
    std::atomic<int32_t> m_monitorCount{1};
    std::atomic<bool> m_singleWindow{false};
    // Read and written under m_remoteDesktopsMutex.
    std::weak_ptr<ClientTabRemoteDesktopLink> m_stopCastLink;

public:
    // End of remote desktops per stream

    // Direction change and presenter hand-over
    // The type-9 command asks the partner to turn the session around and answers its own ask; a
    // confirmed change ends the client thread and leaves the socket to the incoming side's session.
    // The presenter-switch answer (class 6) hands the presenter role over in a meeting.
    static constexpr uint8_t kParamDirectionConsent = 0;
    static constexpr uint8_t kParamDirectionMarker = 1;
    static constexpr uint8_t kParamDirectionRefusalReason = 2;
    // A refusal for the partner's meeting restrictions.
    static constexpr uint32_t kRefusalMeetingRestriction = 1;
    // The presenter-change command and the answer to it (meeting commands).
    static constexpr uint8_t kParamPresenterDestination = 1;
    static constexpr uint8_t kParamPresenterConfirming = 2;
    static constexpr uint8_t kParamPresenterFlags = 100;
    static constexpr uint8_t kTypePresenterSwitchAnswer = 6;
    static constexpr uint8_t kParamSwitchAnswerMarker = 102;
    static constexpr uint8_t kParamSwitchAnswerDestination = 2;
    static constexpr uint8_t kParamSwitchAnswerFlags = 100;
    static constexpr uint8_t kParamSwitchAnswerError = 4;
    // The data-transceiver transfer kind whose running stops a change (the clipboard).
    static constexpr int32_t kTransferKindClipboard = 4;
    // "Current_Session_State" of the presenter and of the others.
    static constexpr int32_t kSessionStatePresenter = 1;
    static constexpr int32_t kSessionStateNotPresenter = 3;
    static constexpr int kWarningIcon = 3;

    // Asks the partner (participant as its 64-bit value) to change direction; false when the
    // checks of the user's own request (ask) refuse it.
    bool StartDirectionChange(bool ask, uint64_t participant) override;
    // The checks before a change the user asks for; each refusal shows its reason modally.
    bool CanChangeDirection();
    // The partner's type 9: its answer to this side's request, or its own request, which is
    // consented to only under the effective ChangeSides or the user's yes to its question. True
    // when the change goes ahead.
    bool Received_DirectionChange(const std::shared_ptr<rdhelper::BCommand>& command);
    // Answers a presenter change; true when it goes ahead (the session continues on the incoming
    // side or this side presents).
    bool SendSwitchPresenterAnswer(const std::shared_ptr<rdhelper::BCommand>& command);
    void HandlePresenterChange(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Re-attaches the session's widgets after the change (called by the incoming side).
    void RestoreServerWidgets(const std::vector<std::shared_ptr<IRDWidget>>& widgets);
    bool IsDirectionChangePending() const { return m_pendingDirectionChange.load(); }
    bool IsPresenter() const { return m_presenter.load(); }
    // The user's answer to a participant's question about a change of direction: a yes holds for
    // that participant's request alone.
    void NoteDirectionChangeAnswer(const rdhelper::ParticipantIdentifier& asking, bool yes)
    {
        m_directionChangeConsent = yes ? asking.ToUInt64() : 0;
    }

private:
    // This side's ChangeSides: what the settings of incoming sessions allow the partner, and never
    // without the user's yes.
    static rdclientbase::RCAccessControl::AccessValue OwnChangeSides();
    // The user's yes for this participant's request, taken once.
    bool TakeDirectionChangeConsent(const rdhelper::ParticipantIdentifier& asking);
    void RefuseDirectionChange(const rdhelper::ParticipantIdentifier& participant);
    bool ShowDirectionChangeRefusal(const wchar_t* titleKey, const wchar_t* textKey);
    void ShowPresenterRestrictionBox();
    void MarkHistoryDirectionChange(bool startedHere);
    void MakeOwnParticipantPresenter();
    void WriteSessionState(bool presenter);

    // The participant (its 64-bit value) whose request the user said yes to; 0 for none.
    std::atomic<uint64_t> m_directionChangeConsent{0};
    std::atomic<bool> m_presenter{false};

public:
    // End of direction change and presenter hand-over

    // Partner commands and session watchers
    // The partner's remaining commands (telephone-conference data, its user session's state, a
    // reboot notice, whiteboard drawing, the start of the data transceiver), the widget support
    // the widget factory asks for, and the idle-time tracker and activity observer of the session.
    static constexpr uint8_t kParamConferenceSessionNumber = 1;
    static constexpr uint8_t kParamConferencePhoneTable = 3;
    static constexpr uint8_t kParamConferenceError = 5;
    static constexpr uint8_t kParamConferenceText = 8;
    static constexpr uint8_t kParamConferenceDialState = 9;
    static constexpr uint8_t kParamConferenceDialFlag = 11;
    static constexpr uint32_t kConferencePhoneTableError = 3;
    static constexpr uint32_t kConferenceSessionNumberError = 4;
    static constexpr uint8_t kParamCapabilityEvent = 1;
    static constexpr uint8_t kParamCapabilityAltDeleteDisabled = 2;
    static constexpr uint8_t kParamRestoreAsk = 1;
    static constexpr uint8_t kParamRestoreToken = 2;
    static constexpr uint8_t kParamRestorePartner = 3;
    static constexpr uint8_t kParamTransceiverStart = 2;
    // Widget types (bit values) of the side panel.
    static constexpr uint32_t kWidgetAudioConference = 2;
    static constexpr uint32_t kWidgetWhiteboard = 128;
    // The answers of IsWidgetSupported.
    static constexpr int kWidgetNotSupported = 0;
    static constexpr int kWidgetSupported = 1;
    static constexpr int kWidgetSupportUnknown = 2;

    bool ReceivedPartnerCapability(const rdhelper::BCommand& command) override;
    void ReceivedTelephoneConferenceCommand(const rdhelper::BCommand& command);
    void ReceivedRestoreSession(const rdhelper::BCommand& command);
    void ForwardWhiteboardCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    void OnDataTransceiverInit(const rdhelper::BCommand& command);
    int IsWidgetSupported(uint32_t widgetType) const;
    // The call state of a dial state index and flag.
    static int32_t ConferenceCallState(uint32_t index, uint32_t flag);
    // The interval the client thread flushes mouse moves with: the partner's value in 0..300 ms,
    // 100 ms while it set none.
    int32_t GetEffectiveMouseMoveInterval() const;
    bool IsAutoLockOnSessionEnd() const;
    bool IsLockWorkstationSupported() const;
    std::shared_ptr<RcIdleTimeTracker> GetIdleTimeTracker() const;
    std::shared_ptr<CActivityObserver> GetActivityObserver() const;

private:
    // The activities of the session's start on its observer; nothing once it is gone.
    void StartActivity(const wchar_t* name, const wchar_t* textKey, uint32_t delayMilliseconds);
    void FinishActivity(const wchar_t* name);
    // The session's own input (mouse, keyboard) to the idle-time tracker.
    void NoteSentCommand(uint8_t type);
    void MakeSessionWatchers(uint32_t mode);
    void DropSessionWatchers();
    // The session was ended here (not by losing its connection): the partner's reboot notice of
    // this session no longer holds.
    void DropRestoreWait();

    std::atomic<bool> m_restoreWaitAnnounced{false};

    // Guards m_idleTimeTracker, which every sent mouse move reads.
    mutable std::mutex m_idleTrackerLock;

public:
    // End of partner commands and session watchers

protected:
    explicit CClient(std::shared_ptr<rdshared::CConnectParam> params);

private:
    void OnSessionSynchronized();
    void ThreadMain();
    static void RunLoop(const std::weak_ptr<CClient>& weak);
    // One pass of the loop; false ends it.
    bool RunPass();
    void EndThread();
    bool IsClientThread() const;
    bool PreDispatch(const std::shared_ptr<rdhelper::BCommand>& command);
    // The commands a session player shows: the screen, its cursor and key state, and the
    // recorded camera video.
    static bool IsPlayedFromRecording(const rdhelper::BCommand& command);
    void WaitForParticipantManagerSync();
    void FinishSession();
    void CloseRemoteDesktops();
    bool DispatchCommand(const std::shared_ptr<rdhelper::BCommand>& command, int depth);
    void DispatchCombined(const std::shared_ptr<rdhelper::BCommand>& command, int depth);
    void ReceivedAccessControlSettings(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedSessionPermissions(const rdhelper::BCommand& command);
    void Received_Ping(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedAutoLockState(const rdhelper::BCommand& command);
    void ReceivedPresentationState(const rdhelper::BCommand& command);
    void ReceivedDataTransceiverCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // Commands whose handlers come with later work: noted and dropped.
    void ReceivedLaterCommand(const rdhelper::BCommand& command);
    void ReceivedRemoteAudioCommand(const rdhelper::BCommand& command);
    void MakeRemoteAudioReceiver();
    // The connection parameters carry the remote-audio feature bit.
    bool HasRemoteAudioFeature() const;
    // Streams of the partner's sound go to the receiver; true when the stream was one.
    bool ForwardRemoteAudioStream(const rdhelper::DataStream& stream, bool registered);
    bool IsDisplayMode() const;

    // Fields of the session, in the order the session's model gives them.
    // Read on every screen command: an atomic (of the identifier's 64-bit value), not a lock.
    std::atomic<uint64_t> m_partnerParticipant{0};
    rdhelper::CEvent m_stopEvent{false};
    mutable std::mutex m_threadStartMutex;
    std::shared_ptr<std::thread> m_thread;
    std::thread::id m_threadId;
    std::atomic<bool> m_threadStarted{false};
    mutable std::shared_mutex m_remoteDesktopsMutex;
    RemoteDesktopSet m_remoteDesktops;
    RemoteDesktopLinkSet m_remoteDesktopLinks;
    std::vector<uint32_t> m_qualityModes;
    std::atomic<bool> m_inputAllowed{true};
    rdshared::ObservableValue<bool> m_usingSingleWindow{false};
    rdshared::ObservableValue<bool> m_blackScreenOnDisableInput{false};
    rdshared::ObservableValue<bool> m_remoteCursorShown{false};
    rdshared::ObservableValue<bool> m_remoteAudioActive{false};
    rdshared::ObservableValue<bool> m_remoteUpdateAvailable{false};
    rdshared::ObservableValue<int32_t> m_countOfMonitors{0};
    rdshared::ObservableValue<bool> m_selectingSingleWindow{false};
    std::atomic<bool> m_pointerClickAllowed{false};
    std::atomic<int32_t> m_mouseMoveInterval{-1};
    std::atomic<bool> m_pendingDirectionChange{false};
    std::atomic<bool> m_directionChanged{false};
    std::array<bool, 5> m_featureGrants{true, true, true, true, true};
    // The three records and m_viewDesktopConfirmationShown: guarded by m_accessLock.
    rdclientbase::RCAccessControl m_accessControl{rdclientbase::RCAccessControl::FullAccess};
    rdclientbase::RCAccessControl m_partnerAccessControl{rdclientbase::RCAccessControl::FullAccess};
    rdclientbase::RCAccessControl m_effectiveAccessControl{rdclientbase::RCAccessControl::FullAccess};
    std::atomic<int32_t> m_contentMode{1};
    bool m_reconnecting = false;
    bool m_viewsReconnecting = false;
    std::shared_ptr<void> m_sharedWhiteboard;
    rdhelper::CEvent m_participantSyncEvent{false};
    // Set in Init, before the session's threads run; read from them afterwards.
    std::shared_ptr<rdmultimedia::CRemoteAudioReceiver> m_remoteAudioReceiver;
    std::shared_ptr<rdmultimedia::IRemoteAudioSession> m_remoteAudioSession;
    boost::signals2::scoped_connection m_remoteAudioEnabled;
    std::atomic<int> m_clientControlShown{0};
    mutable std::shared_mutex m_clientTabsMutex;
    ClientTabList m_clientTabs;
    std::shared_ptr<CFileTransferWindowClient> m_fileTransferWindow;
    rdhelper::CEvent m_threadEndedEvent{false};
    std::atomic<bool> m_resumed{false};
    std::mutex m_stopMutex;
    std::atomic<bool> m_endMeetingOnStop{false};
    std::shared_ptr<CActivityObserver> m_activityObserver;
    std::shared_ptr<ClientRemoteState> m_remoteState;
    bool m_viewDesktopConfirmationShown = false;
    bool m_autoLockOnSessionEnd = false;
    bool m_lockWorkstationSupported = false;
    std::shared_ptr<RcIdleTimeTracker> m_idleTimeTracker;
    std::atomic<uint32_t> m_endReason{0};
    std::atomic<int> m_finished{0};
    // The network side has been told of the session's end (once, by whichever comes first).
    std::atomic<bool> m_endReported{false};
    // Set once FinishSession has run to its end, on whichever thread began it.
    std::mutex m_finishDoneMutex;
    std::condition_variable m_finishDoneChanged;
    bool m_finishDone = false;
    std::atomic<uint64_t> m_idlePasses{0};
    AccessControlSignal m_accessControlChanged;
    std::shared_ptr<rdhelper::CDeadlineTimer> m_ioTimer;

    // Set by a Stop that leaves the finish to the thread; the thread lets go of it at its end,
    // when it also sets m_threadEnded: both under m_lock, so that no Stop hands a reference to a
    // thread that has already let go of its last.
    std::shared_ptr<CClient> m_stopKeepAlive;
    bool m_threadEnded = false;
    // Kept from the session's earlier least form: the recording question and conference data.
    std::shared_ptr<RecordingConsent> m_consent;
    std::shared_ptr<rdhelper::BCommand> m_conferenceInfo;
    int32_t m_displayState = 0;
    bool m_remoteDisplayActive = false;
    // Guards the plain fields above that more than one thread touches.
    mutable std::mutex m_lock;
    // Lines a partner's commands can make this session log.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdgui
