// One incoming session inside the GUI process: a partner connected to this computer. Beyond the
// GUI session base it chooses the access control in force, reads its pseudo socket and hands the
// partner's commands on, keeps the display parameters the partner's commands report, blocks or
// allows remote control at the desktop process, and ends the session in order. The desktop
// process captures and injects; this object never touches pixels. Made and owned only by
// SessionManagerServer (and the multiple-session manager after a direction change), always by a
// shared pointer.
#pragma once

#include "gui/remote/QuestionRefusals.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "desktop/DesktopGuiCommands.h"
#include "media/CRemoteAudioSender.h"
#include "session/RCAccessControl.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared


namespace rdgui {

class CMessageBoxImpl;
class CServerSessionRecorder;
class ServerRemoteAudioSession;
class CSessionRecorder;
class ILocalDesktop;
class IRDWidget;

class CServerThreadInfo : public CServerClientBaseGUI {
public:
    // Connection modes this object tells apart.
    static constexpr int32_t kModeRemoteControl = 1;
    static constexpr int32_t kModeFileTransfer = 5;
    static constexpr int32_t kModeVpn = 6;
    static constexpr int32_t kModeMeeting = 9;
    static constexpr int32_t kModeRemoteSupportModule = 10;
    // Session-control command (class 2) to the desktop process that blocks or allows remote control.
    static constexpr uint8_t kTypeRemoteControlState = rdshared::DesktopGuiCommands::kTypeRemoteControlState;
    static constexpr uint8_t kParamRemoteControlState = rdshared::DesktopGuiCommands::kParamRemoteControlState;
    static constexpr uint32_t kRemoteControlAllowed = rdshared::DesktopGuiCommands::kRemoteControlAllowed;
    static constexpr uint32_t kRemoteControlAsking = rdshared::DesktopGuiCommands::kRemoteControlAsking;
    static constexpr uint32_t kRemoteControlBlocked = rdshared::DesktopGuiCommands::kRemoteControlBlocked;
    // Session-control command to the service after a direction change.
    static constexpr uint8_t kTypeSessionState = 9;
    static constexpr uint32_t kStoppedOnDirectionChange = 3;
    static constexpr uint32_t kDestinationService = 1;
    static constexpr uint32_t kDestinationDesktop = 4;
    // Socket read results.
    static constexpr int kReadCommand = 1;
    static constexpr int kReadClosed = 2;
    static constexpr int kReadNothing = 4;

    // A session announced by the network side; the pseudo socket is found or made for the number.
    static std::shared_ptr<CServerThreadInfo> CreateForSocketNumber(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                                                    uint32_t socketNumber);
    // A session over an existing pseudo socket, which is enabled before use.
    static std::shared_ptr<CServerThreadInfo> Create(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                                     std::shared_ptr<rdshared::CPseudoSocket> socket);
    ~CServerThreadInfo() override;

    CServerThreadInfo(const CServerThreadInfo&) = delete;
    CServerThreadInfo& operator=(const CServerThreadInfo&) = delete;

    // Virtual operations of the base.
    int GetSessionSide() override { return kSideIncoming; }
    void SetQualitySettings(const rdshared::TQualitySettingsStruct& settings) override;
    bool ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ForwardRecorderNotification(int32_t notification) override;
    void OnCameraActiveChanged(bool active) override;
    rdclientbase::RCAccessControl GetAccessControl() override;
    void StopRemoteAudio() override;
    void ActivateRemoteAudio() override;
    bool IsRemoteAudioActive() override;
    void AutoStartRemoteAudio() override;
    std::shared_ptr<CSessionRecorder> GetSessionRecorder() override;
    // The recorder's copy of this computer's screen, which the back-monitor widget draws.
    std::shared_ptr<ILocalDesktop> GetLocalDesktop() override;
    std::shared_ptr<CSessionRecorder> GetRecorderForRecording(const std::wstring& recordingId) override;
    std::shared_ptr<IRDWidget> GetAudioConferenceWidget() override;
    void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>&) override {}

    // The pseudo socket's data-available callback: reads until the socket has nothing more.
    void NewSocketData();

    void SetRemoteControlBlocked(bool blocked);
    // What the desktop process is told (class 2 type 11, parameter 1) for a request and the
    // RemoteControl value in force: 2 blocked, 1 ask the partner first, 0 allowed.
    static uint32_t RemoteControlStateFor(bool blocked, rdclientbase::RCAccessControl::AccessValue inForce);
    bool IsRemoteControlBlocked() const { return remoteControlBlocked.load(); }
    // The session list's toggle: blocks at once, unblocks at once unless the access control in
    // force asks for the partner's confirmation first.
    void RequestRemoteControlChange(bool blocked, int sessionId);

    void SetStoppedOnDirectionChange(bool stopped) { stoppedOnDirectionChange.store(stopped); }
    bool IsStoppedOnDirectionChange() const { return stoppedOnDirectionChange.load(); }

    rdclientbase::RCAccessControl GetOwnAccessControl() const;
    rdclientbase::RCAccessControl GetPartnerAccessControl() const;
    void SetPartnerAccessControl(const rdclientbase::RCAccessControl& record);

    int32_t GetDisplayWidth() const { return displayWidth.load(); }
    int32_t GetDisplayHeight() const { return displayHeight.load(); }
    int32_t GetDisplayBitsPerPixel() const { return displayBitsPerPixel.load(); }
    void SetDisplayParameters(int32_t width, int32_t height, int32_t bitsPerPixel);
    // This computer's screen as the desktop process's own stream last gave it (zeros before, or
    // after incomplete parameters). The partner's commands never change it: it is what the
    // recorder's copy of the screen and the desktop process's images are measured against.
    void GetDesktopScreen(int32_t& width, int32_t& height, int32_t& bitsPerPixel) const;

    // The bit that widgets use to say which kinds of session they accept.
    static uint32_t SessionKindBitForMode(int32_t connectionMode);
    uint32_t GetSessionKindBit() const;
    int32_t GetConnectionMode() const;

    // A new remote file flashes the file box when it is expanded or shown.
    static constexpr uint32_t kFileBoxActivation = 0x18;
    // The widget types an incoming session opens at its start, in the order they are made.
    static constexpr uint32_t kDefaultWidgetOrder[] = {256, 2, 64, 1, 1024, 8, 128};
    // Asks the widget manager for each type whose settings open it at the start.
    void CreateDefaultWidgets();
    void RestoreClientWidgets(const std::vector<std::shared_ptr<IRDWidget>>& widgets);
    void StopRecorder();
    // The sound sender's rate for the quality mode (0: the sender's own default).
    static uint32_t RemoteAudioRateForQualityMode(int32_t qualityMode);
    void ApplyRemoteAudioQuality();
    // The sound sender, made on first use (without starting it) for the recorder's listener.
    boost::signals2::connection AddRemoteAudioListener(const rdmultimedia::CRemoteAudioSender::LocalSlot& listener);
    void RemoveRemoteAudioListener(boost::signals2::connection handle);
    std::shared_ptr<rdmultimedia::CRemoteAudioSender> RemoteAudioSender() const;
    // Where a sender made from now on takes its capture processor; empty: the program's own.
    void SetRemoteAudioProcessorFactory(rdmultimedia::CRemoteAudioSender::ProcessorFactory factory);

    // Partner commands
    // The commands between partners (class 4) that NewSocketData reads, the service's commands
    // for this session (class 2) and the meeting hooks; defined in CServerThreadInfoCommands.cpp.
    static constexpr uint8_t kTypeDisplayParams = 1;
    static constexpr uint8_t kTypeChat = 6;
    static constexpr uint8_t kTypeInfo = 7;
    static constexpr uint8_t kTypePointerPosition = 15;
    static constexpr uint8_t kTypeConfirmationQuestion = 22;
    static constexpr uint8_t kTypeAccessControlSettings = 23;
    static constexpr uint8_t kTypeUserSessionRequestFirst = 28;
    static constexpr uint8_t kTypeUserSessionRequestLast = 30;
    static constexpr uint8_t kTypeFeatureNotice = 47;
    static constexpr uint8_t kTypeAudioConference = 48;
    static constexpr uint8_t kTypeSessionStateNotice = 55;
    static constexpr uint8_t kTypeWhiteboard = 60;
    static constexpr uint8_t kTypeSessionNotice = 65;
    static constexpr uint8_t kTypeCombinedCommands = 75;
    static constexpr uint8_t kParamCombinedCommands = 1;
    static constexpr uint8_t kParamDisplayWidth = 0;
    static constexpr uint8_t kParamDisplayHeight = 1;
    static constexpr uint8_t kParamDisplayBitsPerPixel = 2;
    static constexpr uint8_t kParamInfoSocketOption = 34;
    static constexpr uint8_t kParamInfoHistoryValue = 26;
    static constexpr uint8_t kParamFeatureKind = 1;
    static constexpr uint8_t kParamFeatureText = 2;
    static constexpr uint32_t kFeatureNotSupported = 1;
    static constexpr uint8_t kParamQuestionKind = 1;
    static constexpr uint8_t kParamQuestionAbout = 3;
    static constexpr uint8_t kParamQuestionTimeout = 5;
    static constexpr uint8_t kParamStateNoticeKind = 2;
    static constexpr uint8_t kParamStateNoticeLocked = 1;
    static constexpr uint32_t kStateNoticeLocked = 7;
    static constexpr uint32_t kStreamAllPartners = 2;
    static constexpr uint8_t kParamPresenterRequester = 1;
    static constexpr uint8_t kParamPresenterNominee = 100;
    static constexpr uint8_t kParamPresenterGranted = 102;
    static constexpr uint32_t kQuestionPresenterHandover = 7;
    // The meeting's presenter change (class 6) that the presenter sends the participant who took
    // the presentation over: 1 the sender, 2 the new presenter, 100 its role word, 102 granted.
    static constexpr uint8_t kTypePresenterChange = 6;
    static constexpr uint8_t kParamPresenterChangeSender = 1;
    static constexpr uint8_t kParamPresenterChangeTarget = 2;
    static constexpr uint8_t kParamPresenterChangeRoles = 100;
    static constexpr uint8_t kParamMeetingError = 4;
    // Session-control commands for this session and their parameter.
    static constexpr uint8_t kTypeCapabilityUpdate = 14;
    static constexpr uint8_t kTypeRemoteControlAllowed = 15;
    static constexpr uint8_t kTypeRecordingControl = 25;
    static constexpr uint8_t kTypeTransceiverControl = 29;
    static constexpr uint8_t kParamControlValue = 1;
    // The user-session request to the desktop process (class 1).
    static constexpr uint8_t kTypeUserSessionRequest = 9;
    static constexpr uint8_t kParamUserSessionKind = 1;
    static constexpr uint8_t kParamUserSessionName = 6;
    // Combined commands inside combined commands: the partner decides the depth, the stack does not.
    static constexpr int kMaxCombinedDepth = 4;
    // Partner feature notices open at once.
    static constexpr uint32_t kMaxOpenFeatureNotices = 4;
    // A partner's notice text is shown up to this many characters.
    static constexpr std::size_t kMaxFeatureNoticeLength = 1024;
    static constexpr std::size_t kMaxFeatureNoticeTitleLength = 64;

    bool Received_RDCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // The desktop process's copy of the screen stream it sends the partner, while the session is
    // recorded: it builds the recorder's copy of the screen.
    void ReceivedDesktopScreen(const std::shared_ptr<rdhelper::BCommand>& command);
    // True when width, height and depth were all present.
    bool Received_DisplayParams(const std::shared_ptr<rdhelper::BCommand>& command);
    bool Received_Info(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // The meeting is hosted and served by this interface, with no desktop process presenting it:
    // the session answers each participant's first Info with its own, which a joiner waits for
    // before it opens its side panel.
    void AnswerParticipantsInfo() { answersInfo.store(true); }
    // The partner's access-control record can only restrict the one this side grants.
    void Received_AccessControlSettings(const std::shared_ptr<rdhelper::BCommand>& command);
    bool AskPartnerForConfirmation(uint32_t kind, const rdhelper::ParticipantIdentifier& participantA,
                                   const rdhelper::ParticipantIdentifier& participantB);
    void HandlePresenterChange(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void Received_MeetingRequestPresenterHandover(const std::shared_ptr<rdhelper::BCommand>& command) override;
    bool PresenterAnswerExpected(const rdhelper::ParticipantIdentifier& answering) const;
    void PresenterHandoverAnswered();
    // The nominee took the presentation over: it is told so and the role moves to it.
    void HandPresentationTo(const rdhelper::ParticipantIdentifier& nominee);
    void HandleNewRemoteFileInFileShareWidget() override;
    // The service's commands for this session (class 2 types 14, 15, 25, 29); false for others,
    // which go on to the base.
    bool ProcessSessionControlCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool IsPartnerInfoReceived() const { return partnerInfoReceived.load(); }
    // An incoming session has started once the partner's information is handled: the flag is set
    // before event 1068 goes out, so that its handlers find the session active.
    bool IsSessionActive() const override { return partnerInfoReceived.load(); }

    // Access-control exchange with the partner, defined in CServerThreadInfoAccessControl.cpp.
    // This side's record goes to the partner once its Info has named it; the partner's questions
    // are answered from this side's record, asking the local user where it says so.
    static constexpr uint8_t kTypeDisableServerInput = 17;
    static constexpr uint8_t kTypeRemoteControlStateNotice = 19;
    static constexpr uint8_t kParamQuestionAnswer = 2;
    static constexpr uint8_t kParamDisablePermission = 0;
    static constexpr uint8_t kParamRemoteControlOff = 0;
    // The partner whose Info first named it (the network side stamps the sender); zero before.
    rdhelper::ParticipantIdentifier GetPartnerParticipant() const;
    rdhelper::ParticipantIdentifier GetSessionPartner() const override { return GetPartnerParticipant(); }
    void SendConnectionAccessSettings();
    void Received_AccessConfirmation(const std::shared_ptr<rdhelper::BCommand>& command);
    // The partner's request to switch sides (class 4 type 9, p0 = 1 and p1 true): granted on this
    // side's SwitchSides right, asking the local user where it says so, and answered to the partner
    // (p0 = 1 consents, 0 refuses); the network sides then turn the session around.
    static constexpr uint8_t kTypeSwitchSides = 9;
    static constexpr uint8_t kParamSwitchSidesValue = 0;
    static constexpr uint8_t kParamSwitchSidesRequest = 1;
    void Received_SwitchSidesRequest(const std::shared_ptr<rdhelper::BCommand>& command);
    void AnswerSwitchSides(bool granted, const rdhelper::ParticipantIdentifier& asking);
    void Received_DisableServerInput(const rdhelper::BCommand& command);
    // The local user's box for the subject is open.
    bool IsAccessQuestionOpen(rdclientbase::RCAccessControl::WhatAccess subject) const;
    // The local user granted remote control in this session.
    bool IsRemoteControlGranted() const;

private:
    void DispatchPartnerCommand(const std::shared_ptr<rdhelper::BCommand>& command, int depth);
    void ReceivedCombinedCommands(const std::shared_ptr<rdhelper::BCommand>& command, int depth);
    // To the session's audio-conference widget, when it has one.
    void PassToWhiteboardWidget(const std::shared_ptr<rdhelper::BCommand>& command);
    void PassToAudioConferenceWidget(const rdhelper::BCommand& command);
    // To the chat widget of the host panel, made when missing: flashed, shown, then printed.
    void PassToChatWidget(const std::shared_ptr<rdhelper::BCommand>& command);
    static constexpr uint32_t kChatActivation = 24;
    void ReceivedUserSessionRequest(uint8_t type);
    void ReceivedFeatureNotice(const rdhelper::BCommand& command);
    void SendSessionStateNotice();
    // A participant's first Info, in a meeting this interface serves, gets this side's Info.
    void AnswerFirstInfoOf(const rdhelper::ParticipantIdentifier& participant);
    void RecordPartnerCommand(const rdhelper::BCommand& command);
    // Session-control type 25: the desktop process's full image of the screen, for the recorder.
    void ReceivedRecordingControl(const std::shared_ptr<rdhelper::BCommand>& command);
    void StopRecordingForQuestion();
    bool IsRemoteControlAllowed() const;
    // Shows a box of the partner's notices, counted against their cap until it closes.
    void ShowCountedNotice(CMessageBoxImpl& box);

    std::atomic<bool> partnerInfoReceived{false};
    std::atomic<uint32_t> openFeatureNotices{0};

    // The local user's answer also blocks or lifts remote control at the desktop process.
    void AnswerAccessQuestion(rdclientbase::RCAccessControl::WhatAccess subject, bool granted,
                              const rdhelper::ParticipantIdentifier& asking, bool byLocalUser);
    void AskLocalUserForAccess(rdclientbase::RCAccessControl::WhatAccess subject,
                               const rdhelper::ParticipantIdentifier& asking);
    void ReportRemoteControlState(bool off);
    // The RemoteControl value in force, a local grant counted; under accessControlLock.
    rdclientbase::RCAccessControl::AccessValue RemoteControlInForceLocked() const;
    void RememberPartner(const rdhelper::BCommand& info);

    std::atomic<uint64_t> partnerParticipant{0};
    std::atomic<bool> answersInfo{false};
    std::mutex answeredInfoLock;
    // Under answeredInfoLock; at most a meeting's participants.
    std::set<uint64_t> answeredInfo;
    std::atomic<bool> accessSettingsSent{false};
    // Under accessControlLock: one bit a subject whose box is open, and the local grant.
    uint32_t openAccessQuestions = 0;
    bool remoteControlGranted = false;
    // Under accessControlLock: the local user's no's of each subject.
    std::array<QuestionRefusals, 32> localDenials{};

public:
    // End of partner commands

protected:
    explicit CServerThreadInfo(std::shared_ptr<rdshared::CConnectParam> connectParam);

private:
    void CommonInit(std::shared_ptr<rdshared::CConnectParam> connectParam);
    void Start(const std::shared_ptr<CServerThreadInfo>& self);
    static std::shared_ptr<CServerThreadInfo> Finish(std::shared_ptr<CServerThreadInfo> session);
    // The socket was closed: the session asks the manager to end it.
    void SocketClosed(const rdshared::CPseudoSocket& socket);

    std::atomic<bool> remoteControlBlocked{false};
    mutable std::mutex whiteboardLock;
    std::weak_ptr<IRDWidget> whiteboardWidget;
    std::atomic<bool> stoppedOnDirectionChange{false};
    mutable std::mutex accessControlLock;
    rdclientbase::RCAccessControl ownAccessControl{rdclientbase::RCAccessControl::FullAccess};
    rdclientbase::RCAccessControl partnerAccessControl{rdclientbase::RCAccessControl::FullAccess};
    std::atomic<int32_t> displayWidth{0};
    std::atomic<int32_t> displayHeight{0};
    std::atomic<int32_t> displayBitsPerPixel{0};
    mutable std::mutex desktopScreenLock;
    int32_t desktopScreenWidth = 0;
    int32_t desktopScreenHeight = 0;
    int32_t desktopScreenBitsPerPixel = 0;
    // Made by Start, never replaced.
    std::shared_ptr<CServerSessionRecorder> recorder;
    mutable std::mutex audioLock;
    std::shared_ptr<rdmultimedia::CRemoteAudioSender> remoteAudioSender;
    std::shared_ptr<ServerRemoteAudioSession> remoteAudioSession;
    rdmultimedia::CRemoteAudioSender::ProcessorFactory remoteAudioProcessorFactory;
    std::shared_ptr<rdmultimedia::CRemoteAudioSender> EnsureRemoteAudioSender();
    // Lines the partner's commands can make the session write.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    boost::signals2::scoped_connection m_socketConnection;
    boost::signals2::scoped_connection m_socketCommandConnection;
};

} // namespace rdgui
