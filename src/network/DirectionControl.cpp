#include "network/DirectionControl.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CParticipant.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"
#include "network/CStreamManager.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/IPCHandler.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PersistentParticipantManager.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouter.h"
#include "network/RDCommandReceiver.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/TrackedConnection.h"
#include "network/StreamManagerAsio.h"
#if defined(RD_TEST_FEATURES)
#include "gui/testfeature/PrivateStreamTestFeature.h"
#endif

#include <boost/format.hpp>

#include <vector>

namespace rdnetwork {

static_assert(DirectionControl::kReasonHeldOverflow == CPseudoRouter::kEndReasonPendingOverflow);

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

bool IsPositive(const BCommand& command)
{
    return command.GetParamU32(DirectionControl::kParamChangeValue).value != 0 ||
           command.GetParamBool(DirectionControl::kParamChangeAccepted).value;
}

// A change of sides answered no (a presenter change is the meeting's to answer).
bool IsRefusal(const BCommand& command)
{
    return command.GetType() == DirectionControl::kTypeChangeSides &&
           command.GetParamU32(DirectionControl::kParamChangeValue).length != 0 && !IsPositive(command);
}

ParticipantIdentifier OwnParticipant(const RDSessionInformation& session)
{
    return session.ParticipantManagerMember ? session.ParticipantManagerMember->GetMyParticipantIdentifier()
                                            : ParticipantIdentifier();
}

} // namespace

DirectionControl::DirectionControl(RDSessionInformation& session) : m_Session(session) {}

DirectionControl::~DirectionControl() = default;

void DirectionControl::SessionStarted()
{
    RDSessionInformation& s = m_Session;
    if (s.RDCommandSenderMember)
        ConnectTracked(s, s.RDCommandSenderMember->FilterSignal,
                       [this](BCommand& command) { return FilterOutgoingSessionCommand(command); });
    if (s.RDCommandReceiverMember) {
        ConnectTracked(s, s.RDCommandReceiverMember->FilterSignal,
                       [this](BCommand& command) { return HoldIncomingSessionCommand(command); });
        ConnectTracked(s, s.RDCommandReceiverMember->AfterSignal,
                       [this](BCommand& command) { OnIncomingSessionCommand(command); });
    }
    if (s.MeetingCommandReceiverMember)
        ConnectTracked(s, s.MeetingCommandReceiverMember->FilterSignal,
                       [this](BCommand& command) { return FilterIncomingMeetingCommand(command); });
    if (s.MeetingCommandSenderMember)
        ConnectTracked(s, s.MeetingCommandSenderMember->AfterSignal,
                       [this](BCommand& command) { OnOutgoingMeetingCommand(command); });
}

std::size_t DirectionControl::HeldCommandCount() const
{
    std::lock_guard lock(m_QueueLock);
    return m_Held.size();
}

// The change state.

void DirectionControl::SetChangeState(int32_t state)
{
    std::lock_guard lock(m_QueueLock);
    const int32_t left = m_ChangeState.exchange(state);
    if (left == kChanging && state != kChanging)
        ReleaseHeld();
}

void DirectionControl::ReleaseHeld()
{
    // Delivered under the lock: a partner command that arrives meanwhile waits for the lock and
    // then goes after every held one. A replayed change of sides may start another change, which
    // holds the rest again.
    std::lock_guard lock(m_QueueLock);
    while (m_ChangeState.load() != kChanging && !m_Held.empty()) {
        BCommand command = std::move(m_Held.front());
        m_Held.pop_front();
        Distribute(command);
        // Replayed past the receiver's signals, so the negotiation would not see this step.
        if (command.GetType() == kTypeChangeSides)
            HandleDirectionCommand(command, true);
    }
    if (m_Held.empty())
        m_HeldBytes = 0;
    if (m_ChangeState.load() != kChanging && m_HeldStep) {
        const BCommand step = std::move(*m_HeldStep);
        m_HeldStep.reset();
        HandleDirectionCommand(step, true);
    }
}

// As the receiver distributes a command from the partner that no filter took: to the processes
// its type and the direction name.
void DirectionControl::Distribute(BCommand& command)
{
    RDCommandReceiver* const receiver = m_Session.RDCommandReceiverMember.get();
    if (!receiver)
        return;
    const uint32_t mask = receiver->RouteCommand(command);
    if (mask != 0 && m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, mask, false);
}

void DirectionControl::StartHoldingUntilHandOver()
{
    // The hand-over of a local process ends this hold. The partner's connection mode may come
    // after it (the desktop process hands an incoming session over as soon as it serves it), and
    // nothing would release the partner's commands then.
    std::lock_guard lock(m_QueueLock);
    if (!m_HandOverSeen)
        SetChangeState(kChanging);
}

void DirectionControl::HoldCommands() { SetChangeState(kChanging); }

void DirectionControl::ReleaseHeldCommands() { SetChangeState(kIdle); }

void DirectionControl::HandleDirectionCommand(const BCommand& command, bool incoming)
{
    std::lock_guard lock(m_QueueLock);
    const bool positive = IsPositive(command);
    const int32_t state = m_ChangeState.load();
    if (!incoming && command.GetType() == kTypeChangeSides) {
        StepOwnChangeOfSides(command, state);
        return;
    }
    if (!incoming) {
        if (state != kAskedByPartner)
            SetChangeState(kAskedByThisSide);
        else if (positive)
            SendSessionDirChange(false);
        else
            SetChangeState(kIdle);
        return;
    }
    // Only meeting commands get here during a change (the partner's own are held): leaving the
    // change now would hand the held ones to the processes before the switch.
    if (state == kChanging) {
        m_HeldStep = command;
        return;
    }
    if (!positive)
        SetChangeState(kIdle);
    else if (state == kAskedByThisSide)
        SendSessionDirChange(true);
    else
        SetChangeState(kAskedByPartner);
}

// Only this side's own request (the request flag: the partner is to see this screen) opens a
// change; a consent without it, or a refusal, answers the partner's request and opens none, or the
// partner's next yes would turn the session around and show this screen unasked. Once a change
// runs, a further answer of this side changes nothing.
void DirectionControl::StepOwnChangeOfSides(const BCommand& command, int32_t state)
{
    if (state == kChanging)
        return;
    if (IsRefusal(command)) {
        SetChangeState(kIdle);
        return;
    }
    if (!IsPositive(command))
        return;
    if (state == kAskedByPartner)
        SendSessionDirChange(false);
    else if (command.GetParamBool(kParamChangeRequest).value)
        SetChangeState(kAskedByThisSide);
}

void DirectionControl::SendSessionDirChange(bool incoming)
{
    RDSessionInformation& s = m_Session;
    if (CTerminalServer::GetInstance()->StartDesktopInSession(s.OSSessionID) == -1) {
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"DirectionControl[%1%]::SendSessionDirChange(): could not start desktop process") %
                   s.RemoteSessionID);
        SetChangeState(kIdle);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DirectionControl[%1%]::SendSessionDirChange() for session %2%") % s.RemoteSessionID %
               s.OSSessionID);
    SetChangeState(kChanging);

    BCommand change(kTypeDirectionChange, BCommand::ClassSessionControl);
    change.SetParamU32(BCommand::ParamSessionId, s.RDSessionID);
    change.SetParamU32(2, 2);
    change.SetParamU32(3, s.PartnerID);
    change.SetParamU32(4, s.ConnectionMode);
    change.SetParamU32(5, s.Direction);
    change.SetParamU8(kParamDirIncoming, incoming ? 1 : 0);
    // The session values the processes' own hand-over carries, passed on as they are.
    change.SetParamU32(8, s.IsLanSession ? 1 : 0);
    change.SetParamU32(9, s.SessionMode.Word0);
    change.SetParamU8(10, s.DirectionFlag ? 1 : 0);
    change.SetParamU32(11, s.RouteWord2);
    change.SetParamString(12, s.SessionGuid);
    change.SetParamString(13, s.PartnerTexts[0]);
    change.SetParamU8(14, s.HasConnectData ? 1 : 0);
    change.SetParamU8(kParamDirIsMeeting, s.IsMeeting ? 1 : 0);
    change.SetParamString(kParamDirIdentifier, s.MeetingBlock.Identifier.GetNumber() != 0
                                                   ? s.MeetingBlock.Identifier.ToString()
                                                   : s.SupportBlock.Identifier.ToString());
    change.SetParamString(18, s.MeetingBlock.Text);
    change.SetParamU32(19, s.RouteWord1);
    if (s.IPCHandlerMember)
        s.IPCHandlerMember->SendCommand(change, IPCHandler::kBothProcesses, false);
}

// Commands between the partners.

bool DirectionControl::FilterOutgoingSessionCommand(BCommand& command)
{
    const uint8_t type = command.GetType();
    if (type == kTypeConnectionMode) {
        StartHoldingUntilHandOver();
        return false;
    }
    if (type != kTypeChangeSides)
        return false;
    RDSessionInformation& s = m_Session;
    const bool asksChange = command.GetParamU32(kParamChangeValue).value == 1;
    if (asksChange && command.GetParamBool(kParamChangeRequest).value) {
        // The partner would control this user session: the guard decides before the partner is
        // asked at all.
        if (s.LocalConnectionGuardMember && !s.LocalConnectionGuardMember->TryIncomingRemoteControl()) {
            BCommand refusal(kTypeChangeSides, command.GetParticipantId());
            refusal.SetParamU32(kParamChangeValue, 0);
            refusal.SetParamU32(2, 1);
            refusal.SetParamU32(BCommand::ParamSessionId, s.RDSessionID);
            if (s.IPCHandlerMember)
                s.IPCHandlerMember->SendCommand(refusal, IPCHandler::kGuiProcess, false);
            return true;
        }
    } else if (asksChange && s.LocalConnectionGuardMember) {
        s.LocalConnectionGuardMember->Release();
    }
    HandleDirectionCommand(command, false);
    return false;
}

bool DirectionControl::HoldIncomingSessionCommand(BCommand& command)
{
    bool overflow = false;
    {
        std::lock_guard lock(m_QueueLock);
        if (m_ChangeState.load() != kChanging)
            return false;
        if (m_Overflowed)
            return true;
        uint64_t size = 0;
        try {
            size = command.GetSerializedSize64();
        } catch (const rdhelper::CException&) {
            size = kMaxHeldBytes;
        }
        if (m_Held.size() >= kMaxHeldCommands || m_HeldBytes + size > kMaxHeldBytes) {
            m_Overflowed = true;
            overflow = true;
        } else {
            m_Held.push_back(command);
            m_HeldBytes += size;
        }
    }
    if (overflow) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DirectionControl[%1%]::HoldIncomingSessionCommand(): more than %2% commands or %3% "
                              L"bytes held, the session ends") %
                   m_Session.RemoteSessionID % kMaxHeldCommands % kMaxHeldBytes);
        if (m_Session.SessionControlMember)
            m_Session.SessionControlMember->EndSession(kReasonHeldOverflow);
    }
    return true;
}

void DirectionControl::OnIncomingSessionCommand(BCommand& command)
{
    if (command.GetType() == kTypeConnectionMode)
        StartHoldingUntilHandOver();
    else if (command.GetType() == kTypeChangeSides)
        HandleDirectionCommand(command, true);
}

// Meeting commands: the presenter hand-over.

bool DirectionControl::FilterIncomingMeetingCommand(BCommand& command)
{
    if (command.GetType() != kTypePresenterChange)
        return false;
    const int32_t presenter = m_PresenterState.load();
    if (presenter == kPresenterReceived)
        return true;
    if (presenter == kPresenterSent) {
        if (command.GetParamBool(kParamChangeAccepted).value) {
            RD_LOG(rdhelper::LogLevel::Verbose,
                   boost::wformat(L"DirectionControl[%1%]::FilterIncomingMeetingCommand(): New presenter confirmed") %
                       m_Session.RemoteSessionID);
            if (m_Session.StreamManagerMember)
                m_Session.StreamManagerMember->PresenterChanged();
        } else {
            RD_LOG(rdhelper::LogLevel::Verbose,
                   boost::wformat(L"DirectionControl[%1%]::FilterIncomingMeetingCommand(): Presenter change refused") %
                       m_Session.RemoteSessionID);
        }
        m_PresenterState = kPresenterIdle;
    } else {
        m_PresenterState = kPresenterReceived;
    }
    HandleDirectionCommand(command, true);
    return false;
}

void DirectionControl::OnOutgoingMeetingCommand(BCommand& command)
{
    if (command.GetType() != kTypePresenterChange)
        return;
    HandleDirectionCommand(command, false);
    m_PresenterState = kPresenterSent;
}

// Requests of the local processes.

void DirectionControl::Process_SessionDirectionChange(const BCommand& command, uint32_t senderProcessType)
{
    Log.Record("Process_SessionDirectionChange");
    RDSessionInformation& s = m_Session;
    // Any process of the user session can reach the network side; a switch, or this side's screen
    // shown to the meeting, is the word of the two processes that show the session only.
    if (senderProcessType != IPCHandler::kGuiProcess && senderProcessType != IPCHandler::kDesktopProcess) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): from process type %2%; "
                              L"ignored") %
                   s.RemoteSessionID % senderProcessType);
        return;
    }
    if (command.GetParamU32(kParamDirectionRequest).value == kRequestTakeOverPresenter) {
        if (s.LocalConnectionGuardMember && s.LocalConnectionGuardMember->TrySetHostMeeting()) {
            BecomePresenter();
            return;
        }
        const ParticipantIdentifier own = OwnParticipant(s);
        BCommand refusal(kTypeAskConfirmation, own);
        refusal.SetParticipantId(own);
        refusal.SetParamU32(AskConfirmationWatcher::kParamKind, AskConfirmationWatcher::kKindAllowPresenterHandOver);
        refusal.SetParamBool(AskConfirmationWatcher::kParamAnswer, false);
        refusal.SetParamU32(AskConfirmationWatcher::kParamByNetwork, 1);
        if (s.IPCHandlerMember)
            s.IPCHandlerMember->SendCommand(refusal, IPCHandler::kGuiProcess, false);
        return;
    }
    const uint32_t from = s.Direction;
    const uint32_t to = from == IPCHandler::kGuiProcess ? IPCHandler::kDesktopProcess : IPCHandler::kGuiProcess;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): Switch direction from %2% to %3%") %
               s.RemoteSessionID % from % to);
    s.Direction = to;
    if (to == IPCHandler::kGuiProcess) {
        // This side's screen is no longer shown: its streams go, and the partner's screen, which
        // its own side registers, takes their place.
        if (s.StreamManagerMember)
            s.StreamManagerMember->UnregisterScreenStreams();
        RDSessionInformationManager::StopDesktopProcessIfUnused(s.OSSessionID);
    }
    SetChangeState(kIdle);
}

void DirectionControl::BecomePresenter()
{
    RDSessionInformation& s = m_Session;
    CPersistentParticipantManager* const participants = s.ParticipantManagerMember.get();
    if (participants && participants->CheckSessionOptions())
        participants->SetDefaultSessionOptions(false);
    SendSessionDirChange(true);
    if (!participants)
        return;
    rdhelper::CParticipant own = participants->GetMyParticipant();
    const ParticipantIdentifier ownId = participants->GetMyParticipantIdentifier();
    own.SetRoles(own.GetRoles() | rdhelper::CParticipant::RolePresenter);
    const uint32_t roles = own.GetRoles();
    BCommand change(kTypePresenterChange, BCommand::ClassMeeting);
    change.SetParamU32(kParamRoleWord, roles);
    change.SetParamBool(kParamChangeAccepted, true);
    change.SetParamBuffer(BCommand::ParamTargetParticipant, ownId.ToBuffer());
    change.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    change.SetParamBuffer(CPersistentParticipantManager::kParamDestination, ownId.ToBuffer());
    change.SetParamBuffer(CPersistentParticipantManager::kParamSender, ownId.ToBuffer());
    change.SetParamU32(4, 0);
    change.SetParamU32(BCommand::ParamSessionId, s.RDSessionID);
    participants->SendToSynchronisedSubscribers(change);
    participants->ChangeParticipantRole(ownId, roles);
}

void DirectionControl::Process_SessionChangeMode(BCommand& command, uint32_t senderProcessType)
{
    Log.Record("Process_SessionChangeMode");
    RDSessionInformation& s = m_Session;
    {
        std::lock_guard lock(m_QueueLock);
        m_HandOverSeen = true;
    }
    const bool guiHandBack = rdhelper::IsFullHostOrOrvatineModule() && command.GetParamBool(kParamGuiHandBack).value;
    // A session handed back reaches the GUI as this very hand-over, which makes its session there.
    if (!guiHandBack)
        AnnounceServerSession(command, senderProcessType);
    // A hand-over without a mode leaves the session's as it is.
    if (const auto mode = command.GetParamU32(kParamHandOverMode); mode.length)
        s.ConnectionMode = mode.value;
    s.DirectionFlag = command.GetParamBool(kParamHandOverValue13).value;
    command.SetParamU32(kParamHandOverPartner, s.PartnerID);

    if (senderProcessType == IPCHandler::kDesktopProcess) {
        SetChangeState(kIdle);
        if (guiHandBack) {
            if (s.OSSessionID == -1)
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"DirectionControl[%1%]::Process_SessionChangeMode(): could not get valid windows "
                                      L"session!") %
                           s.RemoteSessionID);
            s.Direction = IPCHandler::kGuiProcess;
            // The hand-back is this side's word now: the GUI takes a session from the service alone.
            using rdinterprocessbase::InterProcessBase;
            command.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeService);
            if (s.IPCHandlerMember)
                s.IPCHandlerMember->SendCommand(command, IPCHandler::kGuiProcess, false);
            RDSessionInformationManager::StopDesktopProcessIfUnused(s.OSSessionID);
        }
    } else if (senderProcessType == IPCHandler::kGuiProcess) {
        if (s.ConnectionMode == kModeMeeting) {
            if (CTerminalServer::GetInstance()->StartDesktopInSession(s.OSSessionID) == -1) {
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"DirectionControl[%1%]::Process_SessionChangeMode(): could not start desktop "
                                      L"process") %
                           s.RemoteSessionID);
                if (s.SessionControlMember)
                    s.SessionControlMember->EndSession(kReasonNoDesktop);
                return;
            }
            s.Direction = IPCHandler::kDesktopProcess;
            if (s.IPCHandlerMember)
                s.IPCHandlerMember->SendCommand(command, IPCHandler::kDesktopProcess, false);
        }
        SetChangeState(kIdle);
    }

    if (const auto name = command.GetParamString(kParamOwnDisplayName); name.length)
        s.ParticipantName = name.value;
    DecidePseudoRouter(command, guiHandBack);
}

void DirectionControl::DecidePseudoRouter(const BCommand& command, bool guiHandBack)
{
    RDSessionInformation& s = m_Session;
    bool partnerInMeetings = command.GetParamBool(kParamIsMeeting).value;
    bool routerKeepsMeeting = !s.IsMeeting && s.ConnectionMode == kModeMeetingConference;
#if defined(RD_TEST_FEATURES)
    // A test setting moves a classic session onto the streams of the meeting its router keeps for
    // it, so that the test features' private streams run in a classic session.
    if (rdgui::testfeature::ClassicSessionsOnStreams()) {
        partnerInMeetings = true;
        routerKeepsMeeting = routerKeepsMeeting || !s.IsMeeting;
    }
#endif
    // Sessions with a meeting or support identifier are decided by their authentication.
    if (s.MeetingBlock.Identifier.GetNumber() != 0 || s.SupportBlock.Identifier.GetNumber() != 0 ||
        !partnerInMeetings)
        return;
    const uint32_t mask = s.Direction;
    bool run = mask == IPCHandler::kDesktopProcess;
    if (const auto kind = command.GetParamU32(kParamMeetingKind);
        kind.length && s.ConnectionMode == kModeMeetingConference)
        run = kind.value == kMeetingKindGuiRouted ? mask == IPCHandler::kGuiProcess
                                                  : guiHandBack || mask == IPCHandler::kDesktopProcess;
    // The router keeps the meeting of a remote-support session, and the partner sends its meeting
    // commands there: a pseudo router on this side would split the meeting.
    if (routerKeepsMeeting)
        run = false;
    if (PseudoRoutableCmdHandler* const handler = s.PseudoRoutableCmdHandlerMember.get()) {
        if (run)
            handler->StartPseudoRouter();
        else
            handler->StopPseudoRouter();
    }
    if (s.SessionControlMember)
        s.SessionControlMember->AnnounceOwnParticipant(false);
}

void DirectionControl::AnnounceServerSession(const BCommand& command, uint32_t senderProcessType)
{
    // The desktop process has logged the partner of an incoming session in: the GUI learns of the
    // session with the new-server-session command. Only the desktop process hands a session over so,
    // and only once the login has succeeded: before that nothing has proved the partner.
    RDSessionInformation& s = m_Session;
    if (senderProcessType != IPCHandler::kDesktopProcess || s.Direction != IPCHandler::kIncomingDirection ||
        !s.IPCHandlerMember || s.LoginPending.load())
        return;
    if (s.SessionControlMember && s.SessionControlMember->IsEndReported())
        return;
    if (m_HandedOver.exchange(true))
        return;
    const auto mode = command.GetParamU32(kParamHandOverMode);
    if (mode.length)
        s.ConnectionMode = mode.value;
    BCommand announcement(kTypeNewServerSession, BCommand::ClassSessionControl);
    announcement.SetParamU32(kParamNewSessionPartnerId, s.PartnerID);
    if (s.SessionControlMember && !s.SessionControlMember->PartnerText().empty())
        announcement.SetParamString(kParamNewSessionPartnerText,
                                    rdhelper::Utf8ToWString(s.SessionControlMember->PartnerText()));
    announcement.SetParamU32(kParamNewSessionMode, s.ConnectionMode);
    announcement.SetParamBool(kParamNewSessionLan, s.IsLanSession);
    // A partner in meetings moves the session onto streams, whose meeting synchronises its participants.
    announcement.SetParamBool(kParamNewSessionSynchronised, command.GetParamBool(kParamIsMeeting).value);
    s.IPCHandlerMember->SendCommand(announcement, IPCHandler::kGuiProcess, false);
}

// The confirmation watcher.

void AskConfirmationWatcher::SessionStarted()
{
    RDSessionInformation& s = m_Session;
    if (s.RDCommandReceiverMember)
        ConnectTracked(s, s.RDCommandReceiverMember->FilterSignal,
                       [this](BCommand& command) { return ObserveIncomingAskConfirmation(command); });
    if (s.RDCommandSenderMember)
        ConnectTracked(s, s.RDCommandSenderMember->FilterSignal,
                       [this](BCommand& command) { return ObserveOutgoingAskConfirmation(command); });
}

bool AskConfirmationWatcher::ObserveIncomingAskConfirmation(BCommand& command)
{
    if (command.GetType() != DirectionControl::kTypeAskConfirmation)
        return false;
    RDSessionInformation& s = m_Session;
    const uint32_t kind = command.GetParamU32(kParamKind).value;
    const auto answer = command.GetParamBool(kParamAnswer);
    const ParticipantIdentifier asker = command.GetParticipantId();
    if (kind == kKindChangeDirAskNetworkOnly && !answer.length) {
        BCommand reply(DirectionControl::kTypeAskConfirmation, asker);
        reply.SetParamU32(kParamKind, kKindChangeDirAskNetworkOnly);
        if (s.LocalConnectionGuardMember && !s.LocalConnectionGuardMember->TryIncomingRemoteControl()) {
            reply.SetParamBool(kParamAnswer, false);
            reply.SetParamU32(kParamByNetwork, 1);
        } else {
            reply.SetParamBool(kParamAnswer, true);
        }
        RD_LOG(rdhelper::LogLevel::Info, L"DC: Received ChangeDirAskNetworkOnly");
        if (s.RDCommandSenderMember)
            s.RDCommandSenderMember->ProcessBCommand(reply);
        return true;
    }
    if (kind != kKindAllowPresenterHandOver)
        return false;
    if (!answer.length) {
        RD_LOG(rdhelper::LogLevel::Info, L"DC: Received AllowPresenterHandOver");
        if (s.OSSessionID == -1 ||
            CConnectionGuard::GetInstance()->GetIncomingRemoteControlCount(static_cast<uint32_t>(s.OSSessionID)) == 0)
            return false;
        const ParticipantIdentifier concerned =
            ParticipantIdentifier::FromBuffer(command.GetParam(kParamConcerned));
        const ParticipantIdentifier target = concerned != ParticipantIdentifier() ? concerned : asker;
        if (target == OwnParticipant(s)) {
            // This side's own user is asked to take the meeting: its GUI says why it cannot.
            if (s.IPCHandlerMember)
                s.IPCHandlerMember->SendCommand(command, IPCHandler::kGuiProcess, false);
            return true;
        }
        BCommand reply(DirectionControl::kTypeAskConfirmation, target);
        reply.SetParamU32(kParamKind, kKindAllowPresenterHandOver);
        reply.SetParamBool(kParamAnswer, false);
        reply.SetParamU32(kParamByNetwork, 1);
        reply.SetParamBuffer(kParamConcerned, command.GetParam(kParamConcerned));
        if (s.RDCommandSenderMember)
            s.RDCommandSenderMember->ProcessBCommand(reply);
        return true;
    }
    if (answer.value && s.LocalConnectionGuardMember &&
        s.LocalConnectionGuardMember->GetToken().kind == ConnectionGuardToken::kHostedMeeting)
        s.LocalConnectionGuardMember->HostedToJoined();
    return false;
}

bool AskConfirmationWatcher::ObserveOutgoingAskConfirmation(BCommand& command)
{
    if (command.GetType() != DirectionControl::kTypeAskConfirmation ||
        command.GetParamU32(kParamKind).value != kKindAllowPresenterHandOver ||
        !command.GetParamBool(kParamAnswer).value)
        return false;
    RDSessionInformation& s = m_Session;
    if (s.LocalConnectionGuardMember && s.LocalConnectionGuardMember->TrySetHostMeeting()) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"AskConfirmationWatcher[%1%]::ObserveOutgoingAskConfirmation(): presenter handover ok") %
                   s.RemoteSessionID);
        return false;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"AskConfirmationWatcher[%1%]::ObserveOutgoingAskConfirmation(): !TrySetHostMeeting") %
               s.RemoteSessionID);
    command.SetParamBool(kParamAnswer, false);
    command.SetParamU32(kParamByNetwork, 1);
    if (ParticipantIdentifier::FromBuffer(command.GetParam(kParamConcerned)) == OwnParticipant(s)) {
        BCommand copy(command);
        copy.SetParamU32(BCommand::ParamSessionId, s.RDSessionID);
        if (s.IPCHandlerMember)
            s.IPCHandlerMember->SendCommand(copy, IPCHandler::kGuiProcess, false);
    }
    return false;
}

} // namespace rdnetwork
