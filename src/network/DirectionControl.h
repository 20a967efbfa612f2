// Which local process handles a session, and the change of it. A session is shown either by the
// GUI process (this side views the partner) or by the desktop process (this side shows its own
// screen); the record's Direction holds that process-type mask. DirectionControl follows the
// negotiation of a change of sides or of a meeting's presenter, starts the desktop process where
// the screen is to be shown, tells both processes of the change and holds the partner's commands
// while it runs. AskConfirmationWatcher answers in the network process the confirmation questions
// the connection guard already decides.
#pragma once

#include "core/BCommand.h"
#include "network/RDSessionInformationMember.h"
#include "network/SessionMembers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace rdnetwork {

class RDSessionInformation;

class DirectionControl : public RDSessionInformationMember {
public:
    // Change states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kAskedByThisSide = 1;
    static constexpr int32_t kAskedByPartner = 2;
    static constexpr int32_t kChanging = 3;
    // Presenter states.
    static constexpr int32_t kPresenterIdle = 0;
    static constexpr int32_t kPresenterSent = 1;
    static constexpr int32_t kPresenterReceived = 2;

    // Session-control (class 2) types of the local processes.
    static constexpr uint8_t kTypeChangeMode = 3;
    static constexpr uint8_t kTypeDirectionChange = 9;
    // Type 5 to the GUI: an incoming session the desktop process has logged in.
    static constexpr uint8_t kTypeNewServerSession = 5;
    static constexpr uint8_t kParamNewSessionPartnerId = 1;
    static constexpr uint8_t kParamNewSessionPartnerText = 2;
    static constexpr uint8_t kParamNewSessionMode = 3;
    static constexpr uint8_t kParamNewSessionLan = 7;
    static constexpr uint8_t kParamNewSessionSynchronised = 14;

    // The hand-over after the login (class 2 type 3).
    static constexpr uint8_t kParamHandOverPartner = 1;
    static constexpr uint8_t kParamHandOverMode = 2;
    static constexpr uint8_t kParamHandOverValue13 = 13;
    static constexpr uint8_t kParamIsMeeting = 14;
    static constexpr uint8_t kParamOwnDisplayName = 15;
    static constexpr uint8_t kParamMeetingKind = 20;
    static constexpr uint8_t kParamGuiHandBack = 21;
    static constexpr uint32_t kModeMeeting = 9;
    static constexpr uint32_t kModeMeetingConference = 10;
    static constexpr uint32_t kMeetingKindGuiRouted = 5;

    // A local process's type 9: parameter 2 = 4 asks to take over as presenter.
    static constexpr uint8_t kParamDirectionRequest = 2;
    static constexpr uint32_t kRequestTakeOverPresenter = 4;

    // Partner commands (class 4).
    static constexpr uint8_t kTypeChangeSides = 9;
    static constexpr uint8_t kTypeConnectionMode = 13;
    static constexpr uint8_t kTypeAskConfirmation = 22;
    static constexpr uint8_t kParamChangeValue = 0;
    static constexpr uint8_t kParamChangeRequest = 1;
    static constexpr uint8_t kParamChangeAccepted = 102;
    // Meeting (class 6) type 6: the presenter changes.
    static constexpr uint8_t kTypePresenterChange = 6;
    static constexpr uint8_t kParamRoleWord = 100;

    // The session direction change to the processes (class 2 type 9).
    static constexpr uint8_t kParamDirIncoming = 7;
    static constexpr uint8_t kParamDirIsMeeting = 15;
    static constexpr uint8_t kParamDirIdentifier = 17;

    // Why the session ends: no desktop process for a meeting handed over by the GUI, and more
    // partner commands held than the bounds allow (the pseudo router's overflow reason).
    static constexpr uint32_t kReasonNoDesktop = 7;
    static constexpr uint32_t kReasonHeldOverflow = 22;
    // The partner decides how much it sends while a change runs: at most this much waits.
    static constexpr std::size_t kMaxHeldCommands = 1024;
    static constexpr uint64_t kMaxHeldBytes = 4u << 20;

    explicit DirectionControl(RDSessionInformation& session);
    ~DirectionControl() override;

    void Initialize() override { SessionStarted(); }
    // Connects the five handlers below, each for as long as the record lives.
    void SessionStarted();

    // Commands of the local processes to the partner (class 4); true when consumed.
    bool FilterOutgoingSessionCommand(rdhelper::BCommand& command);
    // Commands from the partner (class 4): held while a change runs; true when consumed.
    bool HoldIncomingSessionCommand(rdhelper::BCommand& command);
    // Commands from the partner that nobody consumed.
    void OnIncomingSessionCommand(rdhelper::BCommand& command);
    // Meeting commands (class 6) from the meeting; true when consumed.
    bool FilterIncomingMeetingCommand(rdhelper::BCommand& command);
    // Meeting commands sent to the meeting.
    void OnOutgoingMeetingCommand(rdhelper::BCommand& command);

    // Class 2 type 3 with the sender's process type.
    void Process_SessionChangeMode(rdhelper::BCommand& command, uint32_t senderProcessType);
    // Class 2 type 9 with the sender's process type; only the GUI and the desktop process switch.
    void Process_SessionDirectionChange(const rdhelper::BCommand& command, uint32_t senderProcessType);

    // Meeting authentication holds the partner's commands while it installs the meeting's key.
    void HoldCommands();
    void ReleaseHeldCommands();

    int32_t GetChangeState() const { return m_ChangeState.load(); }
    int32_t GetPresenterState() const { return m_PresenterState.load(); }
    std::size_t HeldCommandCount() const;

    // The entry points the IPC link calls, latest last.
    MemberCallLog Log;

private:
    void HandleDirectionCommand(const rdhelper::BCommand& command, bool incoming);
    // A change of sides that this side sends, in the change state `state`. Under the queue lock.
    void StepOwnChangeOfSides(const rdhelper::BCommand& command, int32_t state);
    void SendSessionDirChange(bool incoming);
    void BecomePresenter();
    // The connection mode at the end of the login: held until a local process takes the session.
    void StartHoldingUntilHandOver();
    // Sets the change state; leaving the changing state replays the held commands.
    void SetChangeState(int32_t state);
    // Under the queue lock.
    void ReleaseHeld();
    void Distribute(rdhelper::BCommand& command);
    void AnnounceServerSession(const rdhelper::BCommand& command, uint32_t senderProcessType);
    void DecidePseudoRouter(const rdhelper::BCommand& command, bool guiHandBack);

    RDSessionInformation& m_Session;
    // Written only under the queue lock, so that a partner command is either held or delivered
    // after every held one; read freely.
    std::atomic<int32_t> m_ChangeState{kIdle};
    std::atomic<int32_t> m_PresenterState{kPresenterIdle};
    // Recursive: a replayed change-of-sides command steps the negotiation, which may replay again.
    mutable std::recursive_mutex m_QueueLock;
    std::deque<rdhelper::BCommand> m_Held;
    // The latest presenter change that arrived while a change ran: it steps the negotiation once
    // the change is over, not in the middle of it.
    std::optional<rdhelper::BCommand> m_HeldStep;
    uint64_t m_HeldBytes = 0;
    bool m_Overflowed = false;
    bool m_HandOverSeen = false;
    std::atomic<bool> m_HandedOver{false};
};

class AskConfirmationWatcher : public RDSessionInformationMember {
public:
    // Kinds of a confirmation question (class 4 type 22, parameter 1).
    static constexpr uint32_t kKindAllowPresenterHandOver = 7;
    static constexpr uint32_t kKindChangeDirAskNetworkOnly = 10;
    static constexpr uint8_t kParamKind = 1;
    static constexpr uint8_t kParamAnswer = 2;
    static constexpr uint8_t kParamConcerned = 3;
    static constexpr uint8_t kParamByNetwork = 4;

    explicit AskConfirmationWatcher(RDSessionInformation& session) : m_Session(session) {}

    void Initialize() override { SessionStarted(); }
    void SessionStarted();

    // Type 22 from the partner; true when answered here.
    bool ObserveIncomingAskConfirmation(rdhelper::BCommand& command);
    // Type 22 of the local processes; never consumed.
    bool ObserveOutgoingAskConfirmation(rdhelper::BCommand& command);

private:
    RDSessionInformation& m_Session;
};

} // namespace rdnetwork
